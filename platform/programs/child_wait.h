// Waiting for a started child to end, with an optional time limit after
// which it is stopped with SIGTERM and then SIGKILL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/result.h"

namespace talvo::platform {

struct ChildEnd {
  int status = 0;         // as waitpid gives it
  bool timedOut = false;  // the time limit ended it
};

// How long a program asked to stop at its time limit has before it is killed.
inline constexpr std::chrono::seconds kStopGrace{10};

// Waits for a child of this process to end. With a time limit, a child
// still running when it has passed is sent SIGTERM, and SIGKILL after the
// grace. Errors: those of waitpid.
Result<ChildEnd> waitForChild(pid_t child, std::optional<std::chrono::milliseconds> timeLimit);

}  // namespace talvo::platform
