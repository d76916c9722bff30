/*
 * Decides from a file's later stamp and a clock reading whether a further change would be sure to
 * show. Callers must read the clock first and the status afterwards.
 */
#include "platform/change_times.h"

#include <algorithm>

namespace talvo::platform {

namespace {

constexpr long long kSecond = 1'000'000'000LL;
constexpr long long kCoarsestStamp = 2 * kSecond;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * kSecond + t.tv_nsec; }

}  // namespace

bool changeTimesSettled(const struct stat& status, const timespec& before) {
  bool wholeSeconds = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  long long latest = std::max(nanoseconds(status.st_mtim), nanoseconds(status.st_ctim));
  // A latest stamp of 10 s passes from a reading of 12 s on.
  if (wholeSeconds) return latest + kCoarsestStamp <= nanoseconds(before);
  return latest < nanoseconds(before);
}

timespec stampClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace talvo::platform
