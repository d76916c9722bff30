// The console: cursor and attribute over the display's cells, or byte by byte
// to redirected standard output with its own output column.
#include "services/console.h"

#include <algorithm>
#include <vector>

#include "services/channels.h"
#include "services/control_moves.h"
#include "services/fatal.h"
#include "services/run_state.h"

namespace talvo::services {

namespace {

using platform::Cell;
using platform::CursorPosition;
using platform::VideoMode;

struct ConsoleState {
  bool started = false;
  bool used = false;
  // The display as the console found it.
  VideoMode startMode = VideoMode::Text80Colour;
  int startColumns = 80;
  int startRows = 25;
  platform::CursorShape startShape{};
  bool startVisible = true;
  // Geometry: width W, height H; the text area is rows 1 to H-1.
  int width = 80;
  int height = 25;
  bool switchMarked = false;
  bool scrollMarked = false;
  bool modeChanged = false;
  // Cursor: column W+1 means the last column has just been filled.
  int row = 1;
  int column = 1;
  int foreground = 7;
  int background = 0;
  std::uint8_t attribute = 0x07;
  std::uint8_t outputColumn = 1;
  bool directOutput = false;
};

ConsoleState& console() {
  static ConsoleState state;
  return state;
}

bool isTextMode(VideoMode mode) {
  switch (mode) {
    case VideoMode::Text40Mono:
    case VideoMode::Text40Colour:
    case VideoMode::Text80Mono:
    case VideoMode::Text80Colour:
    case VideoMode::Monochrome:
      return true;
    default:
      return false;
  }
}

VideoMode colourTextMode(int columns) { return columns == 40 ? VideoMode::Text40Colour : VideoMode::Text80Colour; }

std::uint8_t buildAttribute(int foreground, int background) {
  auto attribute = static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4));
  if (foreground >= 16) attribute |= 0x80;
  return attribute;
}

// The screen's control characters; every other code shows its glyph.
bool isControl(unsigned char code) {
  return code == 7 || code == 9 || code == 10 || code == 11 || code == 12 || code == 13 || (code >= 28 && code <= 31);
}

bool fits(std::size_t length, int column, int width) {
  return length < 256 && column - 1 <= width && static_cast<int>(length) <= width - column + 1;
}

// The first console operation makes the marked switch and scroll, puts the
// palette back and hides the visible cursor for the rest of the run.
void useConsole() {
  auto& c = console();
  if (c.used || !c.started) return;
  c.used = true;
  auto& d = display();
  if (c.switchMarked) {
    d.setMode(colourTextMode(c.width), c.width, c.height);
    c.modeChanged = true;
  }
  if (c.scrollMarked) d.scrollUp(1, c.height - 1, c.attribute);
  if (d.hasPalette()) d.resetPalette();
  d.setCursorVisible(false);
}

// The display's cursor follows the console's, hidden, so that whatever is
// written straight to the terminal (the fatal report) starts where the
// console stands.
void syncCursor() {
  auto& c = console();
  display().setCursor({c.row, std::min(c.column, c.width)});
}

void screenLineEnd() {
  auto& c = console();
  c.column = 1;
  if (c.row < c.height - 1)
    ++c.row;
  else
    display().scrollUp(1, c.height - 1, c.attribute);
}

void placeGlyph(unsigned char code) {
  auto& c = console();
  if (c.column > c.width) screenLineEnd();
  const Cell cell{code, c.attribute};
  display().writeCells(c.row, c.column, std::span(&cell, 1));
  ++c.column;
}

void screenControl(unsigned char code) {
  auto& c = console();
  const int lastRow = c.height - 1;
  const ControlMove move = controlMove(code, {c.row, c.column}, c.width, lastRow);
  switch (move.action) {
    case ControlAction::Bell:
      display().bell();
      return;
    case ControlAction::Tab:
      do {
        placeGlyph(' ');
      } while ((c.column - 1) % 8 != 0);
      return;
    case ControlAction::LineEnd:
      screenLineEnd();
      return;
    case ControlAction::ClearTextArea:
      display().clearRows(1, lastRow, c.attribute);
      break;
    case ControlAction::None:
      break;
  }
  c.row = move.cursor.row;
  c.column = move.cursor.column;
}

void screenText(std::string_view text) {
  auto& c = console();
  if (!fits(text.size(), c.column, c.width) && c.column > 1) screenLineEnd();
  if (text.empty()) return;
  const bool plain =
      std::none_of(text.begin(), text.end(), [](char ch) { return isControl(static_cast<unsigned char>(ch)); });
  if (plain && static_cast<int>(text.size()) <= c.width - c.column + 1) {
    std::vector<Cell> cells;
    cells.reserve(text.size());
    for (char ch : text) cells.push_back({static_cast<std::uint8_t>(ch), c.attribute});
    display().writeCells(c.row, c.column, cells);
    c.column += static_cast<int>(text.size());
    return;
  }
  for (char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    if (isControl(code))
      screenControl(code);
    else
      placeGlyph(code);
  }
}

// Redirected output goes out one byte per system call; a failed write is lost.
void writeByte(char byte) { (void)dos().write(platform::kStandardOutput, std::span(&byte, 1)); }

void redirectedLineEnd() {
  writeByte('\r');
  writeByte('\n');
  console().outputColumn = 1;
}

void redirectedText(std::string_view text) {
  auto& c = console();
  if (!fits(text.size(), c.outputColumn, c.width) && c.outputColumn > 1) redirectedLineEnd();
  for (char ch : text) {
    switch (static_cast<unsigned char>(ch)) {
      case 0:
        break;
      case 10:
      case 13:
        redirectedLineEnd();
        break;
      case 11:
      case 12:
        writeByte(ch);
        c.outputColumn = 1;
        break;
      case 9:
        writeByte(ch);
        c.outputColumn = static_cast<std::uint8_t>(((c.outputColumn - 1) / 8 + 1) * 8 + 1);
        break;
      default:
        writeByte(ch);
        c.outputColumn = static_cast<std::uint8_t>(c.outputColumn + 1);
        break;
    }
  }
}

void print(std::string_view text, bool lineEnd, Where where) {
  if (printToChannel(text, lineEnd, where)) return;
  useConsole();
  if (outputIsConsole()) {
    screenText(text);
    if (lineEnd) screenLineEnd();
    syncCursor();
  } else {
    redirectedText(text);
    if (lineEnd) redirectedLineEnd();
  }
}

}  // namespace

void clearScreen(Where) {
  useConsole();
  auto& c = console();
  display().clearRows(1, c.height, c.attribute);
  c.row = c.column = 1;
  syncCursor();
}

void setScreenMode(int mode, Where where) {
  if (mode != 0) fatalError(RunError::IllegalFunctionCall, where);
  useConsole();
  auto& c = console();
  const auto current = display().mode();
  // Only a black-and-white text mode changes; colour text and the monochrome
  // adapter are already what mode 0 asks for.
  if (current != VideoMode::Text40Mono && current != VideoMode::Text80Mono) return;
  display().setMode(colourTextMode(c.width), c.width, c.height);
  c.modeChanged = true;
  c.row = c.column = 1;
  c.foreground = 7;
  c.background = 0;
  c.attribute = buildAttribute(7, 0);
  syncCursor();
}

void setForeground(int colour, Where where) {
  if (colour < 0 || colour > 31) fatalError(RunError::IllegalFunctionCall, where);
  useConsole();
  auto& c = console();
  c.foreground = colour;
  c.attribute = buildAttribute(c.foreground, c.background);
}

void printText(std::string_view text, Where where) { print(text, false, where); }
void printLine(std::string_view text, Where where) { print(text, true, where); }

void startConsole() {
  auto& c = console();
  c = ConsoleState{};
  auto& d = display();
  c.startMode = d.mode();
  c.startColumns = d.columns();
  c.startRows = d.rows();
  c.startShape = d.cursorShape();
  c.startVisible = d.cursorVisible();
  const bool usableSize =
      (c.startColumns == 40 || c.startColumns == 80) && (c.startRows == 25 || c.startRows == 43 || c.startRows == 50);
  if (!isTextMode(c.startMode) || !usableSize) {
    c.switchMarked = true;
    c.width = c.startColumns == 40 ? 40 : 80;
    c.height = 25;
  } else {
    c.width = c.startColumns;
    c.height = c.startRows;
    const auto at = d.cursor();
    c.row = std::clamp(at.row, 1, c.height);
    c.column = std::clamp(at.column, 1, c.width);
    if (c.row == c.height) {
      c.row = c.height - 1;
      c.scrollMarked = true;
    }
  }
  c.started = true;
}

void consoleBeforeCommand() {
  syncCursor();
  display().setCursorShape(platform::kUnderlineCursor);
  display().setCursorVisible(true);
}

void consoleAfterCommand() {
  auto& c = console();
  const auto at = display().readCursor();
  c.column = std::clamp(at.column, 1, c.width);
  if (at.row >= c.height) {
    // Below the text area: one line end, so that the text area scrolls and
    // the bottom row keeps what the command left there.
    c.row = c.height - 1;
    screenLineEnd();
  } else {
    c.row = std::max(at.row, 1);
  }
  syncCursor();
  display().setCursorVisible(c.used ? false : c.startVisible);
}

void restoreDisplay() {
  auto& c = console();
  if (!c.started || !c.used) return;
  auto& d = display();
  if (c.modeChanged) {
    d.setMode(c.startMode, c.startColumns, c.startRows);
    c.row = c.column = 1;
  }
  if (d.hasPalette()) d.resetPalette();
  d.setCursorShape(c.startShape);
  // After a report written straight to the terminal the real cursor stands
  // behind it; moving it back would put the shell's prompt over the report.
  const CursorPosition at =
      c.directOutput && !c.modeChanged ? d.readCursor() : CursorPosition{c.row, std::min(c.column, c.width)};
  d.setCursor(at);
  d.setCursorVisible(true);
}

void resetConsole() { console() = ConsoleState{}; }

void noteDirectOutput() { console().directOutput = true; }

}  // namespace talvo::services
