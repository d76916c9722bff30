#pragma once

#include <deque>

namespace talvo::platform {

// Keeps a terminal in non-canonical, no-echo mode for the time of one read
// (a key, or a cursor-position report); anything else leaves it as it was.
// A signal that ends the process meanwhile (Ctrl-C) puts the mode back first.
class RawModeScope {
 public:
  explicit RawModeScope(int fd);
  ~RawModeScope();
  RawModeScope(const RawModeScope&) = delete;
  RawModeScope& operator=(const RawModeScope&) = delete;

 private:
  int fd_;
  bool changed_ = false;
};

// Puts back the original mode of every terminal whose mode this process has
// changed (before a program start and at the end of the process).
void restoreTerminalModes();

// Keys read from the terminal while waiting for something else (a reply to a
// cursor-position request); the next key reads take them first.
std::deque<char>& pendingKeys();

// The terminals that displays are mirrored on, with the rows of the screen
// that each shows (0: all of the terminal's rows). A terminal taller than the
// screen shows it in its top rows.
void addTerminalCleanup(int fd, int screenRows = 0);
void removeTerminalCleanup(int fd);
// Before a program start: colours reset, and a scroll region of the screen's
// rows, so that the program's output scrolls the screen as it would on the
// PC. The cursor stays where it is.
void prepareTerminalsForProgram();
// At the end of the process: colours and scroll region reset, the cursor
// where it is; resetTerminal does it for one terminal.
void runTerminalCleanups();
void resetTerminal(int fd);

}  // namespace talvo::platform
