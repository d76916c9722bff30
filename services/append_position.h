// Where appending to a file begins: on the first end-of-file mark near its
// end, else at the end.
#pragma once

#include <cstdint>
#include <span>

namespace talvo::services {

// How many bytes of the file's tail are read to find the append position.
inline constexpr std::uint64_t kAppendSearchLength = 128;

// Where appending begins in a file of fileSize bytes whose last
// min(fileSize, 128) bytes are tail: on the first end-of-file mark (0x1A)
// among them, else at the end. Pure.
std::uint64_t appendPosition(std::uint64_t fileSize, std::span<const char> tail);

}  // namespace talvo::services
