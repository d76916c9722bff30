// The PC text display kept in memory only, as the video BIOS keeps its state.
#pragma once

#include <memory>
#include <vector>

#include "platform/screen/display.h"

namespace talvo::platform {

// The display's state as the video BIOS keeps it: cells, mode, size, cursor.
// Rows and columns outside the screen are ignored.
class MemoryDisplay : public Display {
 public:
  MemoryDisplay(int columns, int rows, VideoMode mode);

  VideoMode mode() override { return mode_; }
  void setMode(VideoMode mode, int columns, int rows) override;
  int columns() override { return columns_; }
  int rows() override { return rows_; }
  bool hasPalette() override { return false; }
  void resetPalette() override {}

  Cell cell(int row, int column) override;
  void writeCells(int row, int column, std::span<const Cell> cells) override;
  void clearRows(int top, int bottom, std::uint8_t attribute) override;
  void scrollUp(int top, int bottom, std::uint8_t attribute) override;

  CursorPosition cursor() override { return cursor_; }
  void setCursor(CursorPosition position) override { cursor_ = position; }
  CursorPosition readCursor() override { return cursor_; }
  CursorShape cursorShape() override { return shape_; }
  void setCursorShape(CursorShape shape) override { shape_ = shape; }
  bool cursorVisible() override { return visible_; }
  void setCursorVisible(bool visible) override { visible_ = visible; }

  void bell() override {}

 protected:
  bool onScreen(int row, int column) const { return row >= 1 && row <= rows_ && column >= 1 && column <= columns_; }
  Cell& at(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))]; }
  // The rows top to bottom clipped to the screen; false when none is left.
  bool clipRows(int& top, int& bottom) const;

  VideoMode mode_;
  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  CursorPosition cursor_{};
  CursorShape shape_ = kUnderlineCursor;
  bool visible_ = true;
};

// The display as cells in memory only.
std::unique_ptr<Display> makeMemoryDisplay(int columns = 80, int rows = 25, VideoMode mode = VideoMode::Text80Colour);

}  // namespace talvo::platform
