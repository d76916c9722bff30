#include "platform/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

namespace talvo::platform {

namespace {

std::map<int, termios>& savedModes() {
  static std::map<int, termios> modes;
  return modes;
}

std::vector<int>& cleanupFds() {
  static std::vector<int> fds;
  return fds;
}

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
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
  changed_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  if (!changed_) savedModes().erase(fd);
}

RawModeScope::~RawModeScope() {
  if (!changed_) return;
  auto saved = savedModes().find(fd_);
  if (saved == savedModes().end()) return;
  ::tcsetattr(fd_, TCSANOW, &saved->second);
  savedModes().erase(saved);
}

void restoreTerminalModes() {
  for (auto& [fd, mode] : savedModes()) ::tcsetattr(fd, TCSANOW, &mode);
}

std::deque<char>& pendingKeys() {
  static std::deque<char> keys;
  return keys;
}

void addTerminalCleanup(int fd) { cleanupFds().push_back(fd); }

void removeTerminalCleanup(int fd) {
  auto& fds = cleanupFds();
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

void runTerminalCleanups() {
  // Colours off and the scroll region reset, with the cursor saved around the
  // reset because resetting the region moves it home.
  static constexpr char kSane[] = "\x1b[0m\x1b" "7\x1b[r\x1b" "8";
  for (int fd : cleanupFds()) writeAll(fd, kSane, sizeof kSane - 1);
}

}  // namespace talvo::platform
