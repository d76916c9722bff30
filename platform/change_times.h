// Whether a file's change and modification times are old enough to show
// every later change, given the coarse resolution of the stamps.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace talvo::platform {

// Whether a file's change and modification times, taken now, will show
// every later change: they must be older than the resolution of the stamps.
// The kernel stamps changes from a clock that lags by at most a tick (10 ms
// at the slowest rate); a filesystem that keeps whole seconds (or two, as
// FAT does) rounds a later change down, possibly onto the same stamp. A
// reading made while the times are more recent than that may miss a change
// made in the same tick.
bool changeTimesSettled(const struct stat& status, const timespec& now);

// The current time as the stamps are compared with it.
timespec stampClock();

}  // namespace talvo::platform
