/*
 * Keeps a screen in memory for tests, as one vector of cells stored row by row, with rows and
 * columns counted from 1. Access by position goes through index(), which throws for a place
 * outside the current size. The public counters record what the code under test asked for, while
 * palette and commandCursor steer the answers it gets.
 */
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen/display.h"

namespace talvo::testkit {

// A display whose cells live in a vector; a test sets its mode, size and
// palette, and where a command "left" the cursor, and reads what it shows.
class TestDisplay : public platform::Display {
 public:
  explicit TestDisplay(int columns = 80, int rows = 25, platform::VideoMode mode = platform::VideoMode::Text80Colour)
      : mode_(mode), columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  // Fills every cell with a character, to show what an operation left alone.
  void fill(char character) {
    for (auto& cell : cells_) cell.character = static_cast<std::uint8_t>(character);
  }
  // The characters of one row, as a string.
  std::string rowText(int row) {
    std::string text;
    for (int column = 1; column <= columns_; ++column) text.push_back(static_cast<char>(cell(row, column).character));
    return text;
  }
  // The row's text without trailing blanks.
  std::string trimmedRow(int row) {
    auto text = rowText(row);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  bool palette = true;
  int paletteResets = 0;
  int bells = 0;
  int modeSwitches = 0;
  int writeCalls = 0;
  std::optional<platform::CursorPosition> commandCursor;  // what readCursor reports, once set

  platform::VideoMode mode() override { return mode_; }
  void setMode(platform::VideoMode mode, int columns, int rows) override {
    ++modeSwitches;
    mode_ = mode;
    columns_ = columns;
    rows_ = rows;
    // The old picture is dropped even when the size stays the same. The cursor goes back to its
    // default position, but its shape and visibility are kept.
    cells_.assign(static_cast<std::size_t>(columns * rows), platform::Cell{});
    cursor_ = {};
  }
  int columns() override { return columns_; }
  int rows() override { return rows_; }
  bool hasPalette() override { return palette; }
  void resetPalette() override { ++paletteResets; }
  platform::Cell cell(int row, int column) override { return cells_.at(index(row, column)); }
  void writeCells(int row, int column, std::span<const platform::Cell> cells) override {
    ++writeCalls;
    // There is no wrap to the next row: a span that runs past the last column throws, after the
    // cells that fit have been written.
    for (const auto& cell : cells) cells_.at(index(row, column++)) = cell;
  }
  void clearRows(int top, int bottom, std::uint8_t attribute) override {
    for (int row = top; row <= bottom; ++row)
      for (int column = 1; column <= columns_; ++column) cells_.at(index(row, column)) = {' ', attribute};
  }
  void scrollUp(int top, int bottom, std::uint8_t attribute) override {
    // Working from the top down reads each row before it is overwritten. With top equal to bottom
    // nothing is copied and the row is just cleared.
    for (int row = top; row < bottom; ++row)
      for (int column = 1; column <= columns_; ++column) cells_.at(index(row, column)) = cell(row + 1, column);
    clearRows(bottom, bottom, attribute);
  }
  platform::CursorPosition cursor() override { return cursor_; }
  void setCursor(platform::CursorPosition position) override { cursor_ = position; }
  // Once commandCursor is set, setCursor() no longer affects this answer, though cursor() still
  // follows it.
  platform::CursorPosition readCursor() override { return commandCursor.value_or(cursor_); }
  platform::CursorShape cursorShape() override { return shape_; }
  void setCursorShape(platform::CursorShape shape) override { shape_ = shape; }
  bool cursorVisible() override { return visible_; }
  void setCursorVisible(bool visible) override { visible_ = visible; }
  void bell() override { ++bells; }

 private:
  std::size_t index(int row, int column) const {
    // Without this check, at 80 columns, row 1 column 81 would give index 80, which is the cell at
    // row 2 column 1.
    if (row < 1 || row > rows_ || column < 1 || column > columns_) throw std::out_of_range("cell outside the screen");
    return static_cast<std::size_t>((row - 1) * columns_ + (column - 1));
  }

  platform::VideoMode mode_;
  int columns_;
  int rows_;
  std::vector<platform::Cell> cells_;
  platform::CursorPosition cursor_{};
  platform::CursorShape shape_{11, 12};
  bool visible_ = true;
};

}  // namespace talvo::testkit
