#pragma once

#include <sys/stat.h>

#include <ctime>

namespace talvo::platform {

// Whether a file's change and modification times will show every change
// made after `before`, a reading of stampClock taken before the status
// was: the kernel stamps a change from that same coarse clock (or from a
// finer one, never earlier), so a change made after the reading carries a
// later stamp, provided the times were already strictly older than it. A
// change within the tick of the reading could keep the stamp unchanged.
// A filesystem that keeps whole seconds (or two, as FAT does) rounds a
// later change down, possibly onto the same stamp: such times must be two
// seconds older than the reading.
bool changeTimesSettled(const struct stat& status, const timespec& before);

// The coarse real-time clock, the one the kernel stamps changes from.
timespec stampClock();

}  // namespace talvo::platform
