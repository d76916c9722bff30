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

// The terminal displays' last words: called before a program start and at
// the end of the process so that a terminal is left with its scroll region
// and colours reset (the cursor stays where it is).
void addTerminalCleanup(int fd);
void removeTerminalCleanup(int fd);
void runTerminalCleanups();

}  // namespace talvo::platform
