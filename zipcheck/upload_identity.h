#pragma once

// The identity of an upload that proves it unchanged: its device, inode,
// size and change time. Every write, truncation, rename over it or change
// of its attributes sets the change time anew, and no unprivileged process
// can set it back, so two equal identities mean the same bytes, provided
// the change time was already in the past when the first was taken: the
// kernel stamps it from a clock that moves in ticks, and a write within the
// tick in which the identity was taken could otherwise leave it unchanged.

#include <sys/stat.h>
#include <time.h>

#include <optional>
#include <string>

namespace talvo::zipcheck {

// The identity as one line of text ("DEV INO SIZE SEC.NSEC\n").
std::string identityText(const struct stat& status);

// The identity of a file whose status was taken after the coarse real-time
// clock read `clockBefore`; nothing when its change time is not before that
// reading, since a later write in the same tick could keep it.
std::optional<std::string> provenIdentity(const struct stat& status, const timespec& clockBefore);

// The coarse real-time clock, the one the kernel stamps change times from.
timespec coarseClock();

}  // namespace talvo::zipcheck
