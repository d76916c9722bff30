// What a control character printed on the console does to the cursor.
#pragma once

#include <cstdint>

namespace talvo::services {

// What a control character printed on the console does besides moving the
// cursor; the console carries it out with the display.
enum class ControlAction : std::uint8_t {
  None,           // nothing but the move (which may leave the cursor where it is)
  Bell,           // 7
  Tab,            // 9: blanks up to the next column of 1, 9, 17, ...
  LineEnd,        // 10 and 13: to the start of the next line, scrolling on the last one
  ClearTextArea,  // 12: the text area cleared, and the cursor home
};

// The cursor on the console: row 1 to lastRow of the text area, column 1 to
// width, or width + 1 when the last column has just been filled.
struct ConsoleCursor {
  int row = 1;
  int column = 1;
  friend bool operator==(const ConsoleCursor&, const ConsoleCursor&) = default;
};

struct ControlMove {
  ControlAction action = ControlAction::None;
  ConsoleCursor cursor;  // where the cursor stands afterwards, unless the action moves it
  friend bool operator==(const ControlMove&, const ControlMove&) = default;
};

// What a control character does on a text area of width columns and
// lastRow rows with the cursor there. 11 sends the cursor home; 28 moves it
// right, to the next row's first column from the last column, and stays on
// the last cell of the area; 29 moves it left (from just past the last
// column onto it), to the previous row's last column from the first, and
// stays at home; 30 and 31 move it up and down within the area. 7, 9, 10,
// 12 and 13 leave their work to the console (ControlAction); any other code
// does nothing. Pure.
ControlMove controlMove(unsigned char code, ConsoleCursor cursor, int width, int lastRow);

}  // namespace talvo::services
