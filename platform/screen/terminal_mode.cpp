// RawModeScope: canonical mode and echo off (the interrupt keys too when
// passing through), put back at its end or by a handler for an ending signal.
#include "platform/screen/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "platform/screen/ending_signals.h"

namespace talvo::platform {

namespace {

// What the handler below puts back, set before it is installed. A signal
// handler reaches no object, so this one terminal and its mode are kept here
// (a process without a Terminal of its own, such as the interpreter, reads
// its keys in this mode too).
volatile std::sig_atomic_t rawFd = -1;
termios rawOriginal{};
EndingSignalGuards rawHandlerInstalled{};

// Puts the terminal's mode back, then ends the process as the signal would
// have without the handler. tcsetattr is async-signal-safe.
void restoreModeAndEnd(int signal) {
  if (rawFd >= 0) ::tcsetattr(rawFd, TCSANOW, &rawOriginal);
  endAsTheSignalWould(signal);
}

// While the mode is raw, a signal that would end the process restores the
// mode first. Signals that are ignored or handled otherwise stay as they are.
void guardRawMode(int fd, const termios& original) {
  rawOriginal = original;
  rawFd = fd;
  rawHandlerInstalled = guardEndingSignals(restoreModeAndEnd);
}

void unguardRawMode() {
  unguardEndingSignals(rawHandlerInstalled);
  rawHandlerInstalled = {};
  rawFd = -1;
}

}  // namespace

RawModeScope::RawModeScope(int fd, RawKind kind) : fd_(fd) {
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return;
  original_ = original;
  termios raw = original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Enter is CR on a PC keyboard.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  // Passed on, Ctrl-C, Ctrl-\, Ctrl-Z and Ctrl-S are the program's keys.
  if (kind == RawKind::PassThrough) {
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guardRawMode(fd, original);
  changed_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  if (!changed_) unguardRawMode();
}

RawModeScope::~RawModeScope() {
  if (!changed_) return;
  ::tcsetattr(fd_, TCSANOW, &original_);
  unguardRawMode();
}

}  // namespace talvo::platform
