#pragma once

#include <span>

namespace talvo::spool {

// The whole of talvo-spool: "check [OPTIONS] FILE..." or "watch SPOOL
// [OPTIONS]". Returns the exit status: for check 0 when every upload
// passed, 1 when any was rejected, 2 when any got no verdict or the service
// failed; 2 as well for a refusal to start and for a usage error.
int spoolMain(std::span<char* const> arguments);

}  // namespace talvo::spool
