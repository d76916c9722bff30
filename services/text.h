// Texts: byte strings of up to 32,767 characters, joined, assigned and
// compared as the run does.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace talvo::services {

// A text: 0 to 32,767 bytes in the DOS code page, held by value.
using Text = std::string;
inline constexpr std::size_t kMaxTextLength = 32767;

// a followed by b. Longer than 32,767: "Illegal function call"; no room: "Out of string space".
Text joinText(std::string_view a, std::string_view b, std::source_location where = std::source_location::current());
void assignText(Text& variable, std::string_view value, std::source_location where = std::source_location::current());
// Unsigned bytes, position by position, then by length: <0, 0 or >0.
int compareText(std::string_view a, std::string_view b);

}  // namespace talvo::services
