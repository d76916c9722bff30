// identityText, provenIdentity and coarseClock (CLOCK_REALTIME_COARSE).
#include "zipcheck/upload_identity.h"

#include <cstdio>

namespace talvo::zipcheck {

std::string identityText(const struct stat& status) {
  // The longest line is four numbers of at most 20 characters, 9 digits of nanoseconds and 5
  // separators, 94 in all, so 128 leaves room for the NUL.
  char line[128];
  // Padding to nine digits keeps 5 nanoseconds (.000000005) apart from half a second (.500000000);
  // compareIdentity in main.cpp compares the text byte for byte.
  std::snprintf(line, sizeof line, "%llu %llu %lld %lld.%09ld\n", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_size),
                static_cast<long long>(status.st_ctim.tv_sec), static_cast<long>(status.st_ctim.tv_nsec));
  return line;
}

std::optional<std::string> provenIdentity(const struct stat& status, const timespec& clockBefore) {
  const timespec& changed = status.st_ctim;
  bool before = changed.tv_sec < clockBefore.tv_sec ||
                (changed.tv_sec == clockBefore.tv_sec && changed.tv_nsec < clockBefore.tv_nsec);
  if (!before) return std::nullopt;
  return identityText(status);
}

timespec coarseClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace talvo::zipcheck
