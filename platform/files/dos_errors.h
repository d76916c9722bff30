// Host errno values turned into DOS failures, device-level ones with what a
// critical-error handler would be told.
#pragma once

#include "platform/result.h"

namespace talvo::platform {

// What the host call was about, where the errno alone does not decide.
struct ErrnoContext {
  bool directoryExists = true;   // ENOENT is a missing file (2) or a missing path (3)
  bool characterDevice = false;  // a device failure on a character device rather than a disk
};

// The one table that turns a host errno into a DOS failure. Device-level
// failures come back as FailOnCriticalError with what a critical-error
// handler would have been told.
Failure failureFromErrno(int error, ErrnoContext context = {});

// The same for the errno of the call that just failed, with the character
// device flag taken from the descriptor involved (-1 for none).
Failure lastFailure(int fd = -1, bool directoryExists = true);

}  // namespace talvo::platform
