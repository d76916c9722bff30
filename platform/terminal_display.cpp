#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "platform/memory_display.h"
#include "platform/posix_dos.h"
#include "platform/terminal_mode.h"

namespace talvo::platform {

namespace {

// How long a terminal may take to answer a cursor-position request.
constexpr std::chrono::milliseconds kReportWait{500};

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

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The PC screen that a terminal of this size shows in its top left corner:
// a text mode's 40 or 80 columns and 25, 43 or 50 rows, the largest that fits;
// a terminal too small for any keeps its own size (and so no text mode).
int screenColumns(int terminalColumns) {
  if (terminalColumns >= 80) return 80;
  return terminalColumns >= 40 ? 40 : terminalColumns;
}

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

bool sameTerminal(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// The PC display mirrored onto a terminal with ECMA-48 and xterm sequences.
class TerminalDisplay final : public MemoryDisplay {
 public:
  TerminalDisplay(int outputFd, int inputFd, int terminalColumns, int terminalRows)
      : MemoryDisplay(screenColumns(terminalColumns), screenRows(terminalRows),
                      modeForSize(screenColumns(terminalColumns), screenRows(terminalRows))),
        output_(outputFd),
        input_(inputFd),
        terminalRows_(terminalRows) {
    registerScreen();
    cursor_ = readCursor();
  }

  ~TerminalDisplay() override {
    resetTerminal(output_);
    removeTerminalCleanup(output_);
    ::close(output_);
    if (input_ != output_) ::close(input_);
  }

  void setMode(VideoMode mode, int columns, int rows) override {
    int terminalColumns = columns_, terminalRows = rows_;
    MemoryDisplay::setMode(mode, columns, rows);
    std::string text;
    if (columns != terminalColumns || rows != terminalRows) {
      text += "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
      terminalRows_ = rows;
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
    // A whole screen blanked blanks what the terminal shows below it too.
    if (top == 1 && bottom == rows_ && terminalRows_ > rows_) text += cursorTo(rows_ + 1, 1) + "\x1b[0m\x1b[J";
    emit(text + backToCursor());
  }

  void scrollUp(int top, int bottom, std::uint8_t attribute) override {
    MemoryDisplay::scrollUp(top, bottom, attribute);
    if (!clipRows(top, bottom)) return;
    bottom = std::min(bottom, shownRows());
    if (top > bottom) return;
    std::string text;
    if (top < bottom) {
      // Only the rows of the region move; the rows outside stay put. Setting
      // and resetting the region both send the cursor home.
      text += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
      text += cursorTo(bottom, 1);
      text += "\x1b" "D";
      text += "\x1b[r";
    }
    text += blankRows(bottom, bottom, attribute);
    emit(text + backToCursor());
  }

  void setCursor(CursorPosition position) override {
    MemoryDisplay::setCursor(position);
    emit(backToCursor());
  }

  CursorPosition readCursor() override {
    // A terminal that has once left the request unanswered is not asked
    // again: it would cost the whole wait at every command.
    if (!answers_) return cursor_;
    if (auto reported = requestCursorReport()) {
      cursor_ = CursorPosition{std::clamp(reported->row, 1, rows_), std::clamp(reported->column, 1, columns_)};
    } else {
      answers_ = false;
    }
    return cursor_;
  }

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

  void emit(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t written = ::write(output_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // The screen rows that the terminal shows: all of them, or all but the
  // bottom row on a terminal one row short.
  int shownRows() const { return std::min(rows_, terminalRows_); }

  // The terminal's cursor put where the cell cursor stands (on the last row
  // shown when it stands on a row the terminal leaves out).
  std::string backToCursor() const { return cursorTo(std::min(cursor_.row, shownRows()), cursor_.column); }

  void registerScreen() const { addTerminalCleanup(output_, terminalRows_ > rows_ ? rows_ : 0); }

  // Asks the terminal where its cursor is, waiting a bounded time for the
  // answer "ESC [ row ; column R". Other bytes that arrive meanwhile are keys
  // typed ahead and are kept for the keyboard.
  std::optional<CursorPosition> requestCursorReport() {
    // Only the terminal's foreground may change its mode; a program in the
    // background would be stopped by the attempt and wait for ever.
    if (::tcgetpgrp(input_) != ::getpgrp()) return std::nullopt;
    RawModeScope raw(input_);
    emit("\x1b[6n");
    std::string received;
    std::optional<CursorPosition> reported;
    auto deadline = std::chrono::steady_clock::now() + kReportWait;
    while (!reported) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{input_, POLLIN, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[64];
      ssize_t got = ::read(input_, buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      reported = takeReport(received);
    }
    if (::isatty(STDIN_FILENO) && sameTerminal(input_, STDIN_FILENO))
      pendingKeys().insert(pendingKeys().end(), received.begin(), received.end());
    return reported;
  }

  // Finds a complete report in the bytes and takes it out of them.
  static std::optional<CursorPosition> takeReport(std::string& bytes) {
    for (std::size_t start = bytes.find("\x1b["); start != std::string::npos; start = bytes.find("\x1b[", start + 1)) {
      std::size_t at = start + 2;
      int numbers[2] = {0, 0};
      bool valid = true;
      for (int i = 0; i < 2 && valid; ++i) {
        std::size_t digits = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - digits < 5)
          numbers[i] = numbers[i] * 10 + (bytes[at++] - '0');
        char expected = i == 0 ? ';' : 'R';
        valid = at > digits && at < bytes.size() && bytes[at] == expected;
        ++at;
      }
      if (!valid) continue;
      bytes.erase(start, at - start);
      return CursorPosition{numbers[0], numbers[1]};
    }
    return std::nullopt;
  }

  int output_;
  int input_;
  int terminalRows_;
  bool answers_ = true;
};

}  // namespace

std::unique_ptr<Display> makeTerminalDisplay(int terminalFd) {
  int output = ::fcntl(terminalFd, F_DUPFD_CLOEXEC, 3);
  if (output < 0) return makeMemoryDisplay();
  // The answers to requests come on the terminal's input side, which the
  // descriptor given may not be open for.
  int input = -1;
  if (const char* name = ::ttyname(terminalFd)) input = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (input < 0) input = output;
  winsize size{};
  int columns = 80, rows = 25;
  if (::ioctl(output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  return std::make_unique<TerminalDisplay>(output, input, columns, rows);
}

}  // namespace talvo::platform
