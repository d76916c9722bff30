// The screen of a started program: a pseudo-terminal whose output libvterm
// draws into the display's cells; and this process's console writes as cells.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "platform/screen/display.h"
#include "platform/screen/terminal.h"

namespace talvo::platform {

// The screen that a started program writes to: a pseudo-terminal of the
// display's size, whose output a terminal emulator (libvterm) interprets
// into the display's cells, as the PC's screen would show it: a character
// shows as its CP437 glyph, or as a stand-in when it has none. Nothing the
// program writes reaches the real terminal except as cells the display
// draws. Keys typed on the terminal (when standard input is the terminal and
// this process is in its foreground) are passed on to the program, Ctrl-C
// included; keys it leaves unread go back to the terminal's key queue.
class ProgramScreen {
 public:
  ProgramScreen(Terminal& terminal, Display& display);
  ~ProgramScreen();
  ProgramScreen(const ProgramScreen&) = delete;
  ProgramScreen& operator=(const ProgramScreen&) = delete;

  // Opens the pseudo-terminal, with the mode the terminal had when it was
  // found; false when the host has none to give.
  bool open();
  // The pseudo-terminal's program side, for the program's controlling
  // terminal and its standard handles.
  int programSide() const;
  // Draws what the program writes and passes keys on until the program has
  // ended (ended: a descriptor that becomes readable then, or -1 to ask the
  // system about the child every few milliseconds); then takes back the keys
  // it did not read.
  void run(pid_t child, int ended);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Bytes that this process writes to the console device, shown in the
// display's cells as the PC's teletype output shows them: each byte its
// CP437 glyph in the cell's attribute, except bell, backspace, tab, line
// feed and carriage return; past the last column the text wraps, and past
// the last row the whole screen scrolls.
void writeToScreen(Display& display, std::string_view bytes);

}  // namespace talvo::platform
