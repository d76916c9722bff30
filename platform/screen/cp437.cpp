// cp437Glyph: a table built once, the control-code symbols and 127 by hand,
// the upper half through iconv ("?" where it has none).
#include "platform/screen/cp437.h"

#include <iconv.h>

#include <array>
#include <string>

namespace talvo::platform {

namespace {

// The glyphs of codes 1 to 31, which a text conversion treats as control codes.
constexpr std::array<std::string_view, 32> kControlGlyphs = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                                             "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                                             "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

std::array<std::string, 256> buildGlyphs() {
  std::array<std::string, 256> glyphs;
  for (int code = 0; code < 32; ++code) glyphs[code] = kControlGlyphs[code];
  for (int code = 32; code < 127; ++code) glyphs[code] = std::string(1, static_cast<char>(code));
  glyphs[127] = "⌂";
  iconv_t converter = ::iconv_open("UTF-8", "CP437");
  for (int code = 128; code < 256; ++code) {
    glyphs[code] = "?";
    if (converter == reinterpret_cast<iconv_t>(-1)) continue;
    char in = static_cast<char>(code);
    char out[8];
    char* inPointer = &in;
    char* outPointer = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    if (::iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1))
      glyphs[code].assign(out, static_cast<std::size_t>(outPointer - out));
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter);
  return glyphs;
}

}  // namespace

std::string_view cp437Glyph(std::uint8_t code) {
  static const std::array<std::string, 256> glyphs = buildGlyphs();
  return glyphs[code];
}

}  // namespace talvo::platform
