#include "platform/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace talvo::platform {

namespace {

std::map<int, termios>& savedModes() {
  static std::map<int, termios> modes;
  return modes;
}

struct TerminalScreen {
  int fd;
  int rows;  // 0: the whole terminal
};

std::vector<TerminalScreen>& terminalScreens() {
  static std::vector<TerminalScreen> screens;
  return screens;
}

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The signals that end the process by default, which may arrive while a
// terminal is in its raw mode: Ctrl-C and Ctrl-\ above all.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the handler below puts back; set before it is installed.
volatile std::sig_atomic_t rawFd = -1;
termios rawOriginal{};
std::array<bool, kEndingSignals.size()> rawHandlerInstalled{};

// Puts the terminal's mode back, then ends the process as the signal would
// have without the handler. tcsetattr is async-signal-safe.
void restoreModeAndEnd(int signal) {
  if (rawFd >= 0) ::tcsetattr(rawFd, TCSANOW, &rawOriginal);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  ::sigaction(signal, &defaults, nullptr);
  ::raise(signal);
}

// While the mode is raw, a signal that would end the process restores the
// mode first. Signals that are ignored or handled otherwise stay as they are.
void guardRawMode(int fd, const termios& original) {
  rawOriginal = original;
  rawFd = fd;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    rawHandlerInstalled[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction guard {};
    guard.sa_handler = restoreModeAndEnd;
    ::sigemptyset(&guard.sa_mask);
    for (int other : kEndingSignals) ::sigaddset(&guard.sa_mask, other);
    rawHandlerInstalled[i] = ::sigaction(kEndingSignals[i], &guard, nullptr) == 0;
  }
}

void unguardRawMode() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (rawHandlerInstalled[i]) ::sigaction(kEndingSignals[i], &defaults, nullptr);
  rawHandlerInstalled = {};
  rawFd = -1;
}

}  // namespace

RawModeScope::RawModeScope(int fd) : fd_(fd) {
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return;
  savedModes().try_emplace(fd, original);
  termios raw = original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Enter is CR on a PC keyboard; interrupt keys keep their usual effect.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guardRawMode(fd, original);
  changed_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  if (!changed_) {
    unguardRawMode();
    savedModes().erase(fd);
  }
}

RawModeScope::~RawModeScope() {
  if (!changed_) return;
  auto saved = savedModes().find(fd_);
  if (saved != savedModes().end()) {
    ::tcsetattr(fd_, TCSANOW, &saved->second);
    savedModes().erase(saved);
  }
  unguardRawMode();
}

void restoreTerminalModes() {
  for (auto& [fd, mode] : savedModes()) ::tcsetattr(fd, TCSANOW, &mode);
}

std::deque<char>& pendingKeys() {
  static std::deque<char> keys;
  return keys;
}

void addTerminalCleanup(int fd, int screenRows) {
  removeTerminalCleanup(fd);
  terminalScreens().push_back({fd, screenRows});
}

void removeTerminalCleanup(int fd) {
  auto& screens = terminalScreens();
  std::erase_if(screens, [fd](const TerminalScreen& screen) { return screen.fd == fd; });
}

namespace {

// Colours off and the scroll region set (or reset, for 0 rows), with the
// cursor saved around it because setting the region moves it home.
void resetColoursAndRegion(int fd, int rows) {
  std::string text = "\x1b[0m\x1b" "7\x1b[";
  if (rows > 0) text += "1;" + std::to_string(rows);
  text += "r\x1b" "8";
  writeAll(fd, text.data(), text.size());
}

}  // namespace

void prepareTerminalsForProgram() {
  for (const auto& screen : terminalScreens()) resetColoursAndRegion(screen.fd, screen.rows);
}

void runTerminalCleanups() {
  for (const auto& screen : terminalScreens()) resetTerminal(screen.fd);
}

void resetTerminal(int fd) { resetColoursAndRegion(fd, 0); }

}  // namespace talvo::platform
