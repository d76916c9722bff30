#include "services/control_moves.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvo::services {
namespace {

TEST(ControlMoves, CursorMovesStayInTheTextAreaAndOthersNameTheirAction) {
  // An 80-column text area of 24 rows.
  constexpr int kWidth = 80;
  constexpr int kLastRow = 24;
  struct Case {
    unsigned char code;
    ConsoleCursor from;
    ControlMove move;
  };
  using enum ControlAction;
  const std::vector<Case> cases = {
      {7, {5, 9}, {Bell, {5, 9}}},         {9, {5, 9}, {Tab, {5, 9}}},     {10, {5, 9}, {LineEnd, {5, 9}}},
      {13, {24, 81}, {LineEnd, {24, 81}}}, {11, {5, 9}, {None, {1, 1}}},   {12, {5, 9}, {ClearTextArea, {1, 1}}},
      {28, {5, 9}, {None, {5, 10}}},       {28, {5, 80}, {None, {6, 1}}},  {28, {5, 81}, {None, {6, 1}}},
      {28, {24, 80}, {None, {24, 80}}},                                     // the last cell of the area: no further
      {29, {5, 9}, {None, {5, 8}}},        {29, {5, 81}, {None, {5, 80}}},  // just past the last column: onto it
      {29, {5, 1}, {None, {4, 80}}},       {29, {1, 1}, {None, {1, 1}}},   {30, {5, 9}, {None, {4, 9}}},
      {30, {1, 9}, {None, {1, 9}}},        {31, {5, 9}, {None, {6, 9}}},   {31, {24, 9}, {None, {24, 9}}},
      {8, {5, 9}, {None, {5, 9}}},  // codes without a move do nothing
      {27, {5, 9}, {None, {5, 9}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(controlMove(c.code, c.from, kWidth, kLastRow), c.move) << "code " << int{c.code};
}

}  // namespace
}  // namespace talvo::services
