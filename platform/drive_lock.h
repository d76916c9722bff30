#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posix/unique_fd.h"

namespace talvo::platform {

// The environment variable through which a caller that already holds the
// drive hands its descriptor down, so that the run does not wait for it.
inline constexpr std::string_view kDriveLockVariable = "TALVO_DRIVE_LOCK_FD";

// What the caller handed down in TALVO_DRIVE_LOCK_FD: nothing (unset), the
// descriptor it names (taken over: close-on-exec, so that the programs the
// run starts do not inherit it), or why the value is refused.
struct HandedDownLock {
  posix::UniqueFd descriptor;
  int number = -1;      // as the variable gave it
  std::string refusal;  // one line, without its line end
};

// Reads TALVO_DRIVE_LOCK_FD. Its value must be the decimal number, above 2,
// of an open descriptor; any other form (a blank, a sign, empty) and a
// number that is not open are refused. To be called before the process
// opens anything of its own, so that the number still names what the
// caller handed down.
HandedDownLock takeHandedDownLock(const std::vector<std::string>& environment);

// The drive held for a run, or why it could not be held.
struct DriveHold {
  posix::UniqueFd lock;        // holds the drive for as long as it lives
  std::string refusal;  // one line, without its line end, when nothing is held

  explicit operator bool() const { return static_cast<bool>(lock); }
};

// Holds the drive whose root is the host directory given: an exclusive
// flock on a descriptor of the root, so that runs on one drive take turns.
// Waits, showing nothing, while another holds it. With a descriptor handed
// down, the lock is taken on it instead, so that the caller holding it is
// not waited for; it must be of that very directory (the same device and
// inode). A refused handed-down value, a descriptor of anything else, a
// root that cannot be opened and a flock that fails all hold nothing and
// say why: a run never goes on without the hold, and never waits for a lock
// that its own caller holds.
DriveHold holdDrive(const std::string& root, HandedDownLock handed);

}  // namespace talvo::platform
