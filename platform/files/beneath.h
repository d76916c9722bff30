// Opening paths beneath a directory descriptor without following any link,
// so that a swapped directory cannot move an operation outside the drive.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "posix/unique_fd.h"

namespace talvo::platform {

// Opens a path relative to a directory descriptor without leaving it and
// without following any link on the way, the last component included: a
// directory that was swapped for a link after the name was resolved makes
// the call fail (ELOOP or EXDEV) instead of acting outside. Uses openat2
// with RESOLVE_BENEATH where the kernel has it, else a walk of openat calls
// with O_NOFOLLOW. An empty path opens the directory itself. Gives -1 and
// errno on failure.
int openBeneath(int directoryFd, std::string_view relativePath, int flags, mode_t mode = 0);

// The directory that holds a relative path's last component, opened beneath
// directoryFd as above, and that last component.
struct ParentDirectory {
  posix::UniqueFd fd;
  std::string leaf;
};
ParentDirectory openParentBeneath(int directoryFd, std::string_view relativePath);

}  // namespace talvo::platform
