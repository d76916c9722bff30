// The parts of a program start that need no DOS state: the image check, the
// tail, the environment, and the start on a screen of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/drive_resolver.h"
#include "platform/programs/process_start.h"
#include "platform/result.h"
#include "platform/screen/terminal.h"

namespace talvo::platform {

// The pieces of a program start that need none of the DOS state.

// Whether a resolved name is a program that load-and-execute may run: a
// host executable image (ELF, or a "#!" script) that may be run. A link to
// a program is the one link that may lead out of the drive, and is run,
// never read: what lies outside is not even read unless it may be run.
// Errors: FileNotFound (a link to nothing), AccessDenied (a directory, a
// link to no file, a file that may not be run), BadFormat (no host image).
Status checkProgramImage(const ResolvedName& program);

// The environment without the variable through which the DOS state is
// handed to a program: each start sets it afresh.
std::vector<std::string> withoutStateVariable(std::span<const std::string> environment);

// Starts a program and waits for it: on a screen of its own drawn into the
// display, when the display is on the terminal; else as it is, on the
// terminal put back in its own mode and colours (or with no terminal at
// all). Errors as startAndWait's.
Result<int> startOnScreen(StartRequest& request, Terminal* terminal);

}  // namespace talvo::platform
