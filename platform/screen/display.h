// The PC text display as an interface: video modes, character cells with
// their attributes, the cursor and the palette.
#pragma once

#include <cstdint>
#include <span>

namespace talvo::platform {

// Video modes as the video BIOS numbers them.
enum class VideoMode : std::uint8_t {
  Text40Mono = 0,  // 40 columns, colour burst off
  Text40Colour = 1,
  Text80Mono = 2,  // 80 columns, colour burst off
  Text80Colour = 3,
  Graphics = 4,    // any graphics mode
  Monochrome = 7,  // the monochrome adapter
};

// One character cell: a CP437 code and a PC text attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct CursorPosition {
  int row = 1;     // 1-based
  int column = 1;  // 1-based
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// Cursor shape as scan lines of the cell; the normal underline is 6 to 7.
struct CursorShape {
  std::uint8_t start = 6;
  std::uint8_t end = 7;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

inline constexpr CursorShape kUnderlineCursor{6, 7};

// The PC text display: cells, mode, cursor and palette. On a terminal every
// operation is mirrored on it at once; otherwise the cells live in memory.
class Display {
 public:
  virtual ~Display() = default;

  virtual VideoMode mode() = 0;
  // Switches the mode (and, for a text mode, the size): blanks the screen,
  // cursor to row 1, column 1.
  virtual void setMode(VideoMode mode, int columns, int rows) = 0;
  virtual int columns() = 0;
  virtual int rows() = 0;
  virtual bool hasPalette() = 0;
  // The standard 16-colour palette with a black border.
  virtual void resetPalette() = 0;

  virtual Cell cell(int row, int column) = 0;
  // Writes cells from (row, column) on along the row; the cursor does not move.
  virtual void writeCells(int row, int column, std::span<const Cell> cells) = 0;
  // Blanks rows top to bottom (inclusive) with the attribute.
  virtual void clearRows(int top, int bottom, std::uint8_t attribute) = 0;
  // Scrolls rows top to bottom up by one; the freed row is blank in the attribute.
  virtual void scrollUp(int top, int bottom, std::uint8_t attribute) = 0;

  virtual CursorPosition cursor() = 0;
  virtual void setCursor(CursorPosition position) = 0;
  // Where the cursor stands after another program wrote to the screen: what
  // started programs write is drawn into the cells, so this is the cursor's
  // own position, and no terminal is asked.
  virtual CursorPosition readCursor() = 0;
  virtual CursorShape cursorShape() = 0;
  virtual void setCursorShape(CursorShape shape) = 0;
  virtual bool cursorVisible() = 0;
  virtual void setCursorVisible(bool visible) = 0;

  virtual void bell() = 0;
};

}  // namespace talvo::platform
