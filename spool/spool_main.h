// The whole of talvo-spool, from its arguments to its exit status.
#pragma once

#include <span>

namespace talvo::spool {

// The whole of talvo-spool: "check [OPTIONS] FILE..." or "watch SPOOL
// [OPTIONS]", or "--help", "MODE --help" and "--version" on standard
// output. Returns the exit status: for check 0 when every upload passed, 1
// when any was rejected, 2 when any got no verdict or the service failed;
// 2 as well for a refusal to start; 64 (EX_USAGE) for a command line it
// cannot take, with the message and the usage on standard error; 0 after
// a help or the version.
int spoolMain(std::span<char* const> arguments);

}  // namespace talvo::spool
