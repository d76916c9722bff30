// Whether a file's change and modification times are old enough to show
// every later change, given the coarse resolution of the stamps.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace talvo::platform {

// Whether a file's change and modification times will show every change
// made after `before`, a reading of stampClock taken before the status
// was: the kernel stamps a change from that same coarse clock (or from a
// finer one, never earlier), so a change made after the reading carries a
// later stamp, provided the times were already older than it by the
// resolution the filesystem keeps them in. A filesystem that keeps coarser
// stamps rounds a later change down, possibly onto the same stamp: whole
// seconds (two, on FAT), hundredths (exFAT), and so on. The resolution is
// read from the stamp itself, the coarsest that it is a multiple of, so
// that a fine stamp that happens to be round is only trusted later.
bool changeTimesSettled(const struct stat& status, const timespec& before);

// The coarse real-time clock, the one the kernel stamps changes from.
timespec stampClock();

// Whether the filesystem of the open directory `directoryFd` gives a file
// whose times were just read new times at its next change, however soon
// that change comes (kernels that stamp such a change from a fine clock):
// then times that a status read before a listing gave, and that are still
// the same, prove that nothing changed since, within the same tick too.
// Proven on this filesystem itself, by reading the status of an unnamed
// file made in the directory and changing it, a few times over: a
// filesystem that stamps from the coarse clock alone keeps the same times
// for changes within one tick, and is not taken for one that shows them.
// False when the proof cannot be made (no unnamed files there, no right to
// make one).
bool changesShowAfterQuery(int directoryFd);

}  // namespace talvo::platform
