// changeTimesSettled: 20 ms of margin for fine stamps, 2.1 s for stamps in
// whole seconds; changesShowAfterQuery: an unnamed file changed right after
// each reading of its status.
#include "platform/files/change_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "posix/unique_fd.h"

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

bool changesShowAfterQuery(int directoryFd) {
  posix::UniqueFd probe(::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!probe) return false;
  // Each round well within one tick of the coarse clock: only a filesystem
  // that shows every change after a query gives each change new times.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    struct stat before {
    }, after{};
    if (::fstat(probe.get(), &before) != 0) return false;
    if (::fchmod(probe.get(), round % 2 == 0 ? 0400 : 0600) != 0) return false;
    if (::fstat(probe.get(), &after) != 0) return false;
    if (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) return false;
  }
  return true;
}

timespec stampClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace talvo::platform
