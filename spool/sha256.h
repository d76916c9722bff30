// The SHA-256 of what a descriptor holds.
#pragma once

#include <string>

namespace talvo::spool {

// The SHA-256 of everything readable from the descriptor, from its current
// position on, as 64 lower-case hex digits. Throws SpoolError on a read error.
std::string sha256Hex(int fd);

}  // namespace talvo::spool
