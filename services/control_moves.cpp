// controlMove: the cursor moves of the control characters on a text area.
#include "services/control_moves.h"

#include <algorithm>

namespace talvo::services {

// Turns one control character into a new cursor and, where a move is not enough, an action for the
// console; the switch edits the returned cursor through a reference.
ControlMove controlMove(unsigned char code, ConsoleCursor cursor, int width, int lastRow) {
  ControlMove move{ControlAction::None, cursor};
  ConsoleCursor& to = move.cursor;
  switch (code) {
    case 7:
      move.action = ControlAction::Bell;
      break;
    case 9:
      move.action = ControlAction::Tab;
      break;
    case 10:
    case 13:
      move.action = ControlAction::LineEnd;
      break;
    case 11:
      to = {1, 1};
      break;
    case 12:
      move.action = ControlAction::ClearTextArea;
      to = {1, 1};
      break;
    case 28:
      // A cursor at width + 1 fails this test too, so it also goes to column 1 of the next row.
      if (to.column < width) {
        ++to.column;
      } else if (to.row < lastRow) {
        ++to.row;
        to.column = 1;
      }
      break;
    case 29:
      if (to.column > 1) {
        // With width 80, column 81 becomes 80 and column 80 becomes 79.
        to.column = std::min(to.column - 1, width);
      } else if (to.row > 1) {
        --to.row;
        to.column = width;
      }
      break;
    case 30:
      if (to.row > 1) --to.row;
      break;
    case 31:
      if (to.row < lastRow) ++to.row;
      break;
    default:
      break;
  }
  return move;
}

}  // namespace talvo::services
