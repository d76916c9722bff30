// A terminal in non-canonical, no-echo mode for the time of one read.
#pragma once

#include <termios.h>

namespace talvo::platform {

// What a raw mode is for: reading keys (interrupt keys keep their effect),
// or passing every key on to a program's own terminal (Ctrl-C included, which
// is then that program's to act on).
enum class RawKind { Keys, PassThrough };

// Keeps a terminal in non-canonical, no-echo mode for the time of one read
// (a key, or the keys of a program that runs); anything else leaves it as it
// was. A signal that ends the process meanwhile (Ctrl-C) puts the mode back
// first.
class RawModeScope {
 public:
  explicit RawModeScope(int fd, RawKind kind = RawKind::Keys);
  ~RawModeScope();
  RawModeScope(const RawModeScope&) = delete;
  RawModeScope& operator=(const RawModeScope&) = delete;

 private:
  int fd_;
  termios original_{};
  bool changed_ = false;
};

}  // namespace talvo::platform
