// The SHA-256 of what a descriptor holds, or of bytes in memory.
#pragma once

#include <string>
#include <string_view>

namespace talvo::spool {

// The SHA-256 of everything readable from the descriptor, from its current
// position on, as 64 lower-case hex digits. Throws SpoolError on a read error.
std::string sha256Hex(int fd);

// The SHA-256 of these bytes, in the same form.
std::string sha256Of(std::string_view bytes);

}  // namespace talvo::spool
