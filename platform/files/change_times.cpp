// changeTimesSettled: 20 ms of margin for fine stamps, 2.1 s for stamps in
// whole seconds.
#include "platform/files/change_times.h"

#include <array>

namespace talvo::platform {

namespace {

constexpr long long kSecond = 1'000'000'000LL;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * kSecond + t.tv_nsec; }

// The resolution that a stamp may have been rounded down to: whole seconds
// are taken for two (FAT's), since the stamp cannot tell them apart.
long long resolutionOf(const timespec& stamp) {
  if (stamp.tv_nsec == 0) return 2 * kSecond;
  for (long long step : std::array{10'000'000LL, 1'000'000LL, 1'000LL, 100LL})
    if (stamp.tv_nsec % step == 0) return step;
  return 1;
}

// Whether every change made from `before` on is stamped after this stamp.
bool outdatedBy(const timespec& stamp, const timespec& before) {
  return nanoseconds(stamp) + resolutionOf(stamp) <= nanoseconds(before);
}

}  // namespace

bool changeTimesSettled(const struct stat& status, const timespec& before) {
  return outdatedBy(status.st_mtim, before) && outdatedBy(status.st_ctim, before);
}

timespec stampClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace talvo::platform
