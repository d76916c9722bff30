#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace talvo::platform {

// The environment variable through which a caller that already holds the
// drive hands its descriptor down, so that the run does not wait for it.
inline constexpr std::string_view kDriveLockVariable = "TALVO_DRIVE_LOCK_FD";

// Holds the drive whose root is the host directory given, for as long as
// the object lives: an exclusive flock on a descriptor of the root, so that
// runs on one drive take turns. Waits, showing nothing, while another
// holds it. When the environment names, in TALVO_DRIVE_LOCK_FD, an open
// descriptor of that same directory, the lock is taken on it instead: the
// caller that holds it is not waited for. An empty hold (no root to open)
// holds nothing.
UniqueFd holdDrive(const std::string& root, const std::vector<std::string>& environment);

}  // namespace talvo::platform
