// The PC display mirrored onto a terminal with ECMA-48 and xterm sequences.
#pragma once

#include <memory>

#include "platform/screen/display.h"
#include "platform/screen/terminal.h"

namespace talvo::platform {

// The display mirrored onto the terminal: every change of its cells is sent
// at once as ECMA-48 and xterm sequences (in memory only when there is no
// terminal).
std::unique_ptr<Display> makeTerminalDisplay(std::shared_ptr<Terminal> terminal);
// The same on a terminal of its own, open on this descriptor.
std::unique_ptr<Display> makeTerminalDisplay(int terminalFd);

}  // namespace talvo::platform
