// TerminalDisplay: a memory display that sends each change of its cells,
// colours and cursor to the terminal, with a screen size that fits it.
#include "platform/screen/terminal_display.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/screen/cp437.h"
#include "platform/screen/memory_display.h"
#include "platform/screen/terminal.h"

namespace talvo::platform {

namespace {

// PC colour order (blue, green, red bits) to ANSI order (red, green, blue).
int ansiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

std::string sgr(std::uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string text = "\x1b[0;";
  text += std::to_string((foreground < 8 ? 30 : 90) + ansiColour(foreground & 7));
  text += ';';
  text += std::to_string(40 + ansiColour(background));
  if (attribute & 0x80) text += ";5";
  text += 'm';
  return text;
}

std::string cursorTo(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

// The PC screen that a terminal of this size shows in its top left corner:
// 80 columns on a terminal of 80 or more, and 25, 43 or 50 rows, the largest
// that fits. A narrower terminal keeps its own width: 40 columns are a text
// mode's, any other width is none, and the console switches that display to
// 80 columns, as it switches every display without a text mode.
int screenColumns(int terminalColumns) { return terminalColumns >= 80 ? 80 : terminalColumns; }

int screenRows(int terminalRows) {
  if (terminalRows == 43 || terminalRows == 50) return terminalRows;
  // A terminal of 24 rows shows the whole text area and leaves out only the
  // bottom row, which the program itself never writes.
  return terminalRows >= 24 ? 25 : terminalRows;
}

VideoMode modeForSize(int columns, int rows) {
  bool textRows = rows == 25 || rows == 43 || rows == 50;
  if (textRows && columns == 80) return VideoMode::Text80Colour;
  if (textRows && columns == 40) return VideoMode::Text40Colour;
  return VideoMode::Graphics;
}

// The PC display mirrored onto a terminal with ECMA-48 and xterm sequences.
class TerminalDisplay final : public MemoryDisplay {
 public:
  explicit TerminalDisplay(std::shared_ptr<Terminal> terminal)
      : MemoryDisplay(screenColumns(terminal->columns()), screenRows(terminal->rows()),
                      modeForSize(screenColumns(terminal->columns()), screenRows(terminal->rows()))),
        terminal_(std::move(terminal)),
        terminalColumns_(terminal_->columns()),
        terminalRows_(terminal_->rows()) {
    registerScreen();
  }

  ~TerminalDisplay() override {
    terminal_->restore(false);
    terminal_->detachDisplay(this);
  }

  void setMode(VideoMode mode, int columns, int rows) override {
    int terminalColumns = columns_, terminalRows = rows_;
    MemoryDisplay::setMode(mode, columns, rows);
    std::string text;
    if (columns != terminalColumns || rows != terminalRows) {
      text += "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
      terminalRows_ = rows;
      terminalColumns_ = columns;
      registerScreen();
    }
    text += blankRows(1, shownRows(), 0x07);
    text += cursorTo(1, 1);
    emit(text);
  }

  bool hasPalette() override { return true; }
  void resetPalette() override { emit("\x1b]104\x1b\\"); }

  void writeCells(int row, int column, std::span<const Cell> cells) override {
    MemoryDisplay::writeCells(row, column, cells);
    if (row < 1 || row > shownRows()) return;
    std::string text;
    int attribute = -1;
    for (int c = column; c < column + static_cast<int>(cells.size()); ++c) {
      if (c < 1 || c > columns_) continue;
      if (text.empty()) text = cursorTo(row, c);
      const Cell& cell = at(row, c);
      if (cell.attribute != attribute) {
        attribute = cell.attribute;
        text += sgr(cell.attribute);
      }
      text += cp437Glyph(cell.character);
    }
    if (text.empty()) return;
    // The cell cursor has not moved, so the terminal's goes back to it.
    emit(text + backToCursor());
  }

  void clearRows(int top, int bottom, std::uint8_t attribute) override {
    MemoryDisplay::clearRows(top, bottom, attribute);
    if (!clipRows(top, bottom)) return;
    std::string text = blankRows(top, std::min(bottom, shownRows()), attribute);
    // What a wider terminal shows right of the screen goes with it.
    if (terminalColumns_ > columns_) {
      for (int row = top; row <= std::min(bottom, shownRows()); ++row)
        text += cursorTo(row, columns_ + 1) + "\x1b[0m\x1b[K";
    }
    // A whole screen blanked blanks what the terminal shows below it too.
    if (top == 1 && bottom == rows_ && terminalRows_ > rows_) text += cursorTo(rows_ + 1, 1) + "\x1b[0m\x1b[J";
    emit(text + backToCursor());
  }

  void scrollUp(int top, int bottom, std::uint8_t attribute) override {
    MemoryDisplay::scrollUp(top, bottom, attribute);
    if (!clipRows(top, bottom)) return;
    // A row that the terminal leaves out moves into the last row it shows.
    bool fromHidden = bottom > shownRows();
    bottom = std::min(bottom, shownRows());
    if (top > bottom) return;
    std::string text;
    if (top < bottom) {
      // Only the rows of the region move; the rows outside stay put. Setting
      // and resetting the region both send the cursor home.
      text += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
      text += cursorTo(bottom, 1);
      text +=
          "\x1b"
          "D";
      text += "\x1b[r";
    }
    text += fromHidden ? rowCells(bottom) : blankRows(bottom, bottom, attribute);
    emit(text + backToCursor());
  }

  void setCursor(CursorPosition position) override {
    MemoryDisplay::setCursor(position);
    emit(backToCursor());
  }

  // The cursor is the screen's own: what started programs write is drawn
  // into the cells, so the terminal is never asked where its cursor is.
  CursorPosition readCursor() override { return cursor_; }

  void setCursorShape(CursorShape shape) override {
    MemoryDisplay::setCursorShape(shape);
    // A shape in the lower part of the cell is an underline; anything else
    // gets the terminal's own cursor.
    bool underline = shape.start <= shape.end && shape.start >= 4 && shape.start < 0x20;
    emit(underline ? "\x1b[4 q" : "\x1b[0 q");
  }

  void setCursorVisible(bool visible) override {
    MemoryDisplay::setCursorVisible(visible);
    emit(visible ? "\x1b[?25h" : "\x1b[?25l");
  }

  void bell() override { emit("\a"); }

 private:
  std::string blankRows(int top, int bottom, std::uint8_t attribute) const {
    std::string text;
    for (int row = top; row <= bottom; ++row) {
      text += cursorTo(row, 1);
      text += sgr(attribute);
      text.append(static_cast<std::size_t>(columns_), ' ');
    }
    return text;
  }

  // A row's cells as they stand, from its first column.
  std::string rowCells(int row) {
    std::string text = cursorTo(row, 1);
    int attribute = -1;
    for (int c = 1; c <= columns_; ++c) {
      const Cell& cell = at(row, c);
      if (cell.attribute != attribute) {
        attribute = cell.attribute;
        text += sgr(cell.attribute);
      }
      text += cp437Glyph(cell.character);
    }
    return text;
  }

  void emit(std::string_view bytes) const { terminal_->write(bytes); }

  // The screen rows that the terminal shows: all of them, or all but the
  // bottom row on a terminal one row short.
  int shownRows() const { return std::min(rows_, terminalRows_); }

  // The terminal's cursor put where the cell cursor stands (on the last row
  // shown when it stands on a row the terminal leaves out).
  std::string backToCursor() const { return cursorTo(std::min(cursor_.row, shownRows()), cursor_.column); }

  void registerScreen() { terminal_->attachDisplay(this, shownRows()); }

  std::shared_ptr<Terminal> terminal_;
  int terminalColumns_;
  int terminalRows_;
};

}  // namespace

std::unique_ptr<Display> makeTerminalDisplay(std::shared_ptr<Terminal> terminal) {
  if (!terminal) return makeMemoryDisplay();
  return std::make_unique<TerminalDisplay>(std::move(terminal));
}

std::unique_ptr<Display> makeTerminalDisplay(int terminalFd) { return makeTerminalDisplay(Terminal::open(terminalFd)); }

}  // namespace talvo::platform
