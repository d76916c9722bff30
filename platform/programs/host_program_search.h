// Host programs found on the environment's PATH, and the executable a path
// leads to.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace talvo::platform {

// The host program of that name on the PATH of the environment (the
// variable's name in its case): the first regular file that may be run, in
// PATH's order. A name with a directory is not searched, and empty PATH
// entries (the working directory) are skipped: a tool must be where PATH
// says. FileNotFound when there is none.
Result<std::string> findOnHostPath(std::span<const std::string> environment, std::string_view name);

// The executable that a host program's path leads to: its canonical path,
// with every link on the way resolved, as the rules for a program name it.
// FileNotFound when there is none, AccessDenied when a directory on the way
// may not be searched.
Result<std::string> resolvedExecutable(std::string_view program);

}  // namespace talvo::platform
