// Terminal: opened on a descriptor, put back at the end and by a handler
// for the ending signals, the cursor left below what the display showed.
#include "platform/screen/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/screen/ending_signals.h"

namespace talvo::platform {

namespace {

// Colours off, the scroll region reset (with the cursor saved around it,
// since setting the region moves it home), the terminal's own cursor shape
// and a visible cursor.
constexpr std::string_view kReset =
    "\x1b[0m\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0 q\x1b[?25h";

// What the handler below puts back. A signal handler reaches no object, so
// the terminal's descriptor, its original mode and whether the display drew
// on it are kept here, set before the handler is installed.
volatile std::sig_atomic_t signalFd = -1;
volatile std::sig_atomic_t signalDrawn = 0;
termios signalMode{};
bool signalHasMode = false;
EndingSignalGuards handlerInstalled{};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Puts the terminal back, then ends the process as the signal would have
// without the handler. write, tcsetattr, sigaction and raise are
// async-signal-safe.
void restoreAndEnd(int signal) {
  int fd = signalFd;
  if (fd >= 0) {
    if (signalDrawn) writeAll(fd, kReset);
    if (signalHasMode) ::tcsetattr(fd, TCSANOW, &signalMode);
  }
  endAsTheSignalWould(signal);
}

void installHandlers() { handlerInstalled = guardEndingSignals(restoreAndEnd); }

void removeHandlers() {
  unguardEndingSignals(handlerInstalled);
  handlerInstalled = {};
  signalFd = -1;
}

std::string cursorTo(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

bool blank(const Cell& cell) { return cell.character == ' ' || cell.character == 0; }

}  // namespace

std::shared_ptr<Terminal> Terminal::open(int fd) {
  if (!::isatty(fd)) return nullptr;
  int output = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (output < 0) return nullptr;
  // Keys come in on the terminal's input side, which the descriptor given
  // may not be open for.
  int input = -1;
  if (const char* name = ::ttyname(fd)) input = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (input < 0) input = ::fcntl(output, F_DUPFD_CLOEXEC, 3);
  winsize size{};
  int columns = 80, rows = 25;
  if (::ioctl(output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  return std::shared_ptr<Terminal>(new Terminal(output, input, columns, rows));
}

Terminal::Terminal(int output, int input, int columns, int rows)
    : output_(output), input_(input), columns_(columns), rows_(rows) {
  termios mode{};
  if (::tcgetattr(input_, &mode) == 0) original_ = mode;
  // Only one terminal at a time can be put back by a signal.
  if (signalFd < 0) {
    signalHasMode = original_.has_value();
    if (original_) signalMode = *original_;
    signalDrawn = 0;
    signalFd = output_;
    installHandlers();
  }
}

Terminal::~Terminal() {
  restore(false);
  if (signalFd == output_) removeHandlers();
  ::close(output_);
  if (input_ >= 0) ::close(input_);
}

bool Terminal::isThis(int fd) const {
  struct stat mine {
  }, other{};
  if (!::isatty(fd) || ::fstat(fd, &other) != 0 || ::fstat(output_, &mine) != 0) return false;
  return mine.st_rdev == other.st_rdev;
}

bool Terminal::inForeground() const { return ::tcgetpgrp(input_) == ::getpgrp(); }

void Terminal::write(std::string_view bytes) {
  if (!drawn_) {
    drawn_ = true;
    if (signalFd == output_) signalDrawn = 1;
  }
  writeAll(output_, bytes);
}

void Terminal::attachDisplay(Display* display, int shownRows) {
  display_ = display;
  shownRows_ = shownRows;
}

void Terminal::detachDisplay(Display* display) {
  if (display_ == display) display_ = nullptr;
}

void Terminal::prepareForProgram() {
  if (original_ && inForeground()) ::tcsetattr(input_, TCSANOW, &*original_);
  if (!drawn_) return;
  std::string text =
      "\x1b[0m\x1b"
      "7\x1b[";
  if (display_ && shownRows_ < rows_) text += "1;" + std::to_string(shownRows_);
  text +=
      "r\x1b"
      "8";
  write(text);
}

void Terminal::restore(bool giveBackKeys) {
  if (drawn_) {
    write(kReset);
    moveBelowEverythingShown();
    // Put back once; what is drawn after this is put back again.
    drawn_ = false;
    if (signalFd == output_) signalDrawn = 0;
  }
  bool foreground = inForeground();
  // The keys go back as if typed again, without being shown again; a system
  // that refuses that loses them.
  if (giveBackKeys && foreground && !keys_.empty() && original_) {
    termios quiet = *original_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(input_, TCSANOW, &quiet);
    for (char key : keys_) ::ioctl(input_, TIOCSTI, &key);
  }
  if (giveBackKeys) keys_.clear();
  if (original_ && foreground) ::tcsetattr(input_, TCSANOW, &*original_);
}

// What the shell writes next must not land on the display's text: the
// cursor goes to the start of the row below the last one that shows any,
// scrolling the terminal when that row is past its end.
void Terminal::moveBelowEverythingShown() {
  if (!display_ || shownRows_ <= 0) return;
  int columns = display_->columns();
  CursorPosition cursor = display_->cursor();
  int row = std::min(cursor.row, shownRows_);
  int last = 0;
  for (int r = shownRows_; r >= row && last == 0; --r) {
    for (int c = r == row ? std::min(cursor.column, columns) : 1; c <= columns && last == 0; ++c)
      if (!blank(display_->cell(r, c))) last = r;
  }
  if (last == 0) return;
  if (last < rows_) {
    write(cursorTo(last + 1, 1));
  } else {
    write(cursorTo(rows_, 1) + "\r\n");
  }
}

}  // namespace talvo::platform
