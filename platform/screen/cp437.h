// The UTF-8 glyph of each CP437 code as a PC display shows it.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvo::platform {

// The UTF-8 form of the glyph that a PC display shows for a CP437 code: the
// symbols of the control codes included, a blank for code 0.
std::string_view cp437Glyph(std::uint8_t code);

}  // namespace talvo::platform
