// MemoryDisplay: cells, rows clipped to the screen, clearing and scrolling.
#include "platform/screen/memory_display.h"

#include <algorithm>
#include <memory>

namespace talvo::platform {

// The cells are sized from the clamped members, which works because columns_ and rows_ are
// declared before cells_.
MemoryDisplay::MemoryDisplay(int columns, int rows, VideoMode mode)
    : mode_(mode),
      columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      cells_(static_cast<std::size_t>(columns_ * rows_)) {}

void MemoryDisplay::setMode(VideoMode mode, int columns, int rows) {
  mode_ = mode;
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
  cells_.assign(static_cast<std::size_t>(columns_ * rows_), Cell{});
  cursor_ = CursorPosition{1, 1};
}

// at() checks no bounds, so a position off the screen must be caught first.
Cell MemoryDisplay::cell(int row, int column) { return onScreen(row, column) ? at(row, column) : Cell{}; }

void MemoryDisplay::writeCells(int row, int column, std::span<const Cell> cells) {
  for (const Cell& cell : cells) {
    if (onScreen(row, column)) at(row, column) = cell;
    // Cells off the screen use up a column too: three cells from column 0 lose the first and fill
    // columns 1 and 2.
    ++column;
  }
}

// On 25 rows, 0 to 30 becomes 1 to 25, while 26 to 30 becomes 26 to 25 and gives false.
bool MemoryDisplay::clipRows(int& top, int& bottom) const {
  top = std::max(top, 1);
  bottom = std::min(bottom, rows_);
  return top <= bottom;
}

void MemoryDisplay::clearRows(int top, int bottom, std::uint8_t attribute) {
  if (!clipRows(top, bottom)) return;
  for (int row = top; row <= bottom; ++row)
    for (int column = 1; column <= columns_; ++column) at(row, column) = Cell{' ', attribute};
}

void MemoryDisplay::scrollUp(int top, int bottom, std::uint8_t attribute) {
  if (!clipRows(top, bottom)) return;
  // Going downwards, each row is read before it is overwritten. With top equal to bottom nothing
  // moves and the row is only blanked.
  for (int row = top; row < bottom; ++row)
    for (int column = 1; column <= columns_; ++column) at(row, column) = at(row + 1, column);
  for (int column = 1; column <= columns_; ++column) at(bottom, column) = Cell{' ', attribute};
}

std::unique_ptr<Display> makeMemoryDisplay(int columns, int rows, VideoMode mode) {
  return std::make_unique<MemoryDisplay>(columns, rows, mode);
}

}  // namespace talvo::platform
