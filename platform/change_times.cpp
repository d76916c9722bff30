// changeTimesSettled: 20 ms of margin for fine stamps, 2.1 s for stamps in
// whole seconds.
#include "platform/change_times.h"

#include <algorithm>

namespace talvo::platform {

namespace {

constexpr long long kSettleFine = 20'000'000;
constexpr long long kSettleCoarse = 2'100'000'000;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

}  // namespace

bool changeTimesSettled(const struct stat& status, const timespec& now) {
  bool wholeSeconds = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  long long latest = std::max(nanoseconds(status.st_mtim), nanoseconds(status.st_ctim));
  return latest + (wholeSeconds ? kSettleCoarse : kSettleFine) < nanoseconds(now);
}

timespec stampClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace talvo::platform
