// The operator's terminal: the mode it was found in, the display drawn on
// it, the keys not yet read, and its restoration at every end.
#pragma once

#include <termios.h>

#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/screen/display.h"

namespace talvo::platform {

// The operator's terminal, as this process found it and as it uses it: the
// mode it had, the display drawn on it, and the keys read from it that no
// program has taken yet. The host makes one and hands it to the DOS
// services (keyboard, console writes, program starts) and to the display.
// At every end of the process the terminal is left as it was found: its own
// mode, cursor shape and colours, a visible cursor, no scroll region, and the
// cursor below everything the display showed; a signal that ends the process
// does the same first, except for the cursor's place.
class Terminal {
 public:
  // The terminal open on this descriptor (which it duplicates); nullptr when
  // the descriptor is no terminal.
  static std::shared_ptr<Terminal> open(int fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int output() const { return output_; }
  // The terminal opened for reading too: its keys come in there.
  int input() const { return input_; }
  // Whether the descriptor is this terminal.
  bool isThis(int fd) const;
  // The size the terminal had when it was opened.
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The mode the terminal had when it was opened.
  const std::optional<termios>& originalMode() const { return original_; }
  // Whether this process is in the terminal's foreground: only then may it
  // change the terminal's mode or read from it without being stopped.
  bool inForeground() const;

  // Writes bytes for the terminal to show (sequences of the display's own).
  void write(std::string_view bytes);

  // The display shown on this terminal, and how many of its rows it shows.
  void attachDisplay(Display* display, int shownRows);
  void detachDisplay(Display* display);
  Display* display() const { return display_; }
  // Whether the display has drawn on the terminal since it was found (or
  // last put back). Until it has, the terminal shows what was there before
  // and its cursor stands wherever that left it, which this process does not
  // know: what is written to the console then goes straight to the terminal,
  // as plain lines where its cursor is, not into the display's cells.
  bool showsDisplay() const { return drawn_; }

  // Keys read from the terminal that no program has read yet.
  std::deque<char>& keys() { return keys_; }

  // Before a program writes to the terminal itself: its mode, colours reset,
  // and a scroll region of the screen's rows, so that its output scrolls the
  // screen as it would on the PC. The cursor stays where it is.
  void prepareForProgram();
  // Puts the terminal back as it was found. At a normal end (giveBackKeys)
  // the keys nobody read go back into the terminal's input, for the program
  // that reads it next.
  void restore(bool giveBackKeys);

 private:
  Terminal(int output, int input, int columns, int rows);
  void moveBelowEverythingShown();

  int output_;
  int input_;
  int columns_;
  int rows_;
  std::optional<termios> original_;
  Display* display_ = nullptr;
  int shownRows_ = 0;
  std::deque<char> keys_;
  bool drawn_ = false;
};

}  // namespace talvo::platform
