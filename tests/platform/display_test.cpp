#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen/memory_display.h"
#include "platform/screen/terminal_display.h"
#include "tests/kit/pty_terminal.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {
namespace {

std::vector<Cell> cells(std::string_view text, std::uint8_t attribute) {
  std::vector<Cell> result;
  for (char c : text) result.push_back(Cell{static_cast<std::uint8_t>(c), attribute});
  return result;
}

std::string rowText(Display& display, int row) {
  std::string text;
  for (int column = 1; column <= display.columns(); ++column)
    text += static_cast<char>(display.cell(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(MemoryDisplay, CellsAreWrittenAndClippedToTheRow) {
  auto display = makeMemoryDisplay(80, 25);
  display->writeCells(1, 78, cells("ABCDE", 0x1E));
  EXPECT_EQ(display->cell(1, 78), (Cell{'A', 0x1E}));
  EXPECT_EQ(display->cell(1, 80), (Cell{'C', 0x1E}));
  EXPECT_EQ(display->cell(2, 1), Cell{});
  EXPECT_EQ(display->cursor(), (CursorPosition{1, 1}));
  EXPECT_EQ(display->cell(26, 1), Cell{});
}

TEST(MemoryDisplay, ScrollMovesOnlyTheRowsOfTheRegion) {
  auto display = makeMemoryDisplay(40, 25, VideoMode::Text40Colour);
  for (int row = 1; row <= 25; ++row) display->writeCells(row, 1, cells("R" + std::to_string(row), 0x07));
  display->scrollUp(1, 24, 0x17);
  EXPECT_EQ(rowText(*display, 1), "R2");
  EXPECT_EQ(rowText(*display, 23), "R24");
  EXPECT_EQ(rowText(*display, 24), "");
  EXPECT_EQ(display->cell(24, 40), (Cell{' ', 0x17}));
  EXPECT_EQ(rowText(*display, 25), "R25");
}

TEST(MemoryDisplay, ClearAndModeSwitch) {
  auto display = makeMemoryDisplay();
  display->writeCells(3, 1, cells("text", 0x07));
  display->clearRows(3, 4, 0x40);
  EXPECT_EQ(display->cell(3, 1), (Cell{' ', 0x40}));
  EXPECT_EQ(display->cell(5, 1), Cell{});
  display->setCursor({10, 10});
  display->setMode(VideoMode::Text80Colour, 80, 43);
  EXPECT_EQ(display->rows(), 43);
  EXPECT_EQ(display->cell(3, 1), Cell{});
  EXPECT_EQ(display->cursor(), (CursorPosition{1, 1}));
  EXPECT_FALSE(display->hasPalette());
}

// Bytes with their control codes spelled out, for failure messages.
std::string visibleBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
  return out;
}

// The probe draws a scene on its terminal display; libvterm shows the result.
class TerminalMirror : public ::testing::Test {
 protected:
  testkit::PtyTerminal& run(std::string_view scene, int columns = 80, int rows = 25) {
    testkit::Launch launch;
    launch.argv = {TALVO_PLATFORM_PROBE, "display " + std::string(scene)};
    launch.environment = testkit::environmentWith({"TALVO_ROOT=" + drive.root().string()});
    launch.workingDirectory = drive.root();
    launch.columns = columns;
    launch.rows = rows;
    terminal_ = std::make_unique<testkit::PtyTerminal>(launch);
    EXPECT_EQ(terminal_->waitForExit(), 0);
    return *terminal_;
  }

  testkit::TempDrive drive;
  testkit::TempDrive out;

 private:
  std::unique_ptr<testkit::PtyTerminal> terminal_;
};

TEST_F(TerminalMirror, CellsShowTheirGlyphsAndColours) {
  auto& terminal = run("cells");
  EXPECT_EQ(terminal.character(2, 3), "H");
  EXPECT_EQ(terminal.foreground(2, 3), 14);
  EXPECT_EQ(terminal.background(2, 3), 1);
  EXPECT_FALSE(terminal.blinks(2, 3));
  EXPECT_EQ(terminal.character(3, 1), "☺");
  EXPECT_EQ(terminal.character(3, 2), "█");
  EXPECT_EQ(terminal.character(3, 3), " ");
  EXPECT_EQ(terminal.character(3, 4), "⌂");
  EXPECT_EQ(terminal.foreground(3, 1), 4);
  EXPECT_TRUE(terminal.blinks(3, 1));
  // Cells past the right edge are not written, and nothing wraps onto the next row.
  EXPECT_EQ(terminal.rowText(4), std::string(77, ' ') + "WRA");
  EXPECT_EQ(terminal.foreground(4, 78), 10);
  EXPECT_EQ(terminal.rowText(5), "");
  EXPECT_EQ(terminal.cursor().row, 5);
  EXPECT_EQ(terminal.cursor().column, 7);
}

TEST_F(TerminalMirror, ScrollKeepsTheBottomRow) {
  auto& terminal = run("scroll");
  // At the end the cursor goes below everything shown: below R25, on the
  // bottom row, which scrolls the whole terminal by one more row.
  EXPECT_EQ(terminal.rowText(1), "R3") << terminal.dump();
  EXPECT_EQ(terminal.rowText(22), "R24");
  EXPECT_EQ(terminal.rowText(23), "");
  EXPECT_EQ(terminal.background(23, 80), 2);
  EXPECT_EQ(terminal.rowText(24), "R25");
  EXPECT_EQ(terminal.rowText(25), "");
  EXPECT_EQ(terminal.cursor(), (testkit::PtyTerminal::Cursor{25, 1, true}));
}

TEST_F(TerminalMirror, ClearedRowsTakeTheAttributeAndTheCursorHides) {
  auto& terminal = run("clear");
  EXPECT_EQ(terminal.rowText(1), "keep");
  EXPECT_EQ(terminal.rowText(2), "");
  EXPECT_EQ(terminal.background(2, 1), 4);
  EXPECT_EQ(terminal.background(3, 80), 4);
  EXPECT_EQ(terminal.background(4, 1), 0);
  // Hidden while the display ran, shown again at its end.
  EXPECT_NE(terminal.transcript().find("\x1b[?25l"), std::string::npos);
  EXPECT_TRUE(terminal.transcript().ends_with("\x1b[?25h\x1b[2;1H")) << visibleBytes(terminal.transcript());
}

// The cursor is the display's own: the terminal is never asked where its
// cursor is, whatever was written to it behind the display's back.
TEST_F(TerminalMirror, ReadCursorIsTheDisplaysOwnWithoutAskingTheTerminal) {
  testkit::Launch launch;
  launch.argv = {TALVO_PLATFORM_PROBE, "display report"};
  launch.environment = testkit::environmentWith({"PROBE_OUT=" + out.root().string()});
  launch.workingDirectory = drive.root();
  testkit::PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(out.read("cursor"), "4,7");
  EXPECT_EQ(terminal.transcript().find("\x1b[6n"), std::string::npos);
}

// A program in the background of its terminal's session must not ask the
// terminal anything: changing the terminal's mode from there would stop it.
TEST_F(TerminalMirror, ABackgroundProgramIsNotStoppedByTheCursorRequest) {
  testkit::Launch launch;
  launch.argv = {"/bin/sh", "-mc", "\"$0\" \"display size\" & wait", TALVO_PLATFORM_PROBE};
  launch.environment = testkit::environmentWith({"PROBE_OUT=" + out.root().string()});
  launch.workingDirectory = drive.root();
  testkit::PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(terminal.transcript().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(out.read("size"), "3 80x25");
}

// A started program writes in the terminal's own colours, not in those of
// the display's last cells.
TEST_F(TerminalMirror, StartedProgramsFindTheColoursReset) {
  testkit::Launch launch;
  launch.argv = {TALVO_PLATFORM_PROBE, "run"};
  launch.environment = testkit::environmentWith({});
  launch.workingDirectory = drive.root();
  testkit::PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(terminal.foreground(1, 1), 14);
  ASSERT_EQ(terminal.character(2, 1), "X") << terminal.dump();
  EXPECT_EQ(terminal.foreground(2, 1), 7);
  EXPECT_EQ(terminal.background(2, 1), 0);
}

TEST_F(TerminalMirror, ModeSwitchAsksForTheSizeAndBlanks) {
  auto& terminal = run("mode", 80, 23);
  const std::string& sent = terminal.transcript();
  EXPECT_NE(sent.find("\x1b[8;25;80t"), std::string::npos);
  EXPECT_EQ(terminal.rowText(1), "after");
  EXPECT_NE(sent.find("\x1b[4 q"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[0 q"), std::string::npos);
  EXPECT_NE(sent.find("\x1b]104"), std::string::npos);
  EXPECT_NE(sent.find('\a'), std::string::npos);
  // At the end colours, the scroll region, the cursor's shape and its
  // visibility are the terminal's own again, and the cursor is below "after".
  EXPECT_TRUE(
      sent.ends_with("\x1b[0m\x1b"
                     "7\x1b[r\x1b"
                     "8\x1b[0 q\x1b[?25h\x1b[2;1H"))
      << visibleBytes(sent);
  EXPECT_EQ(terminal.cursor(), (testkit::PtyTerminal::Cursor{2, 1, true}));
  EXPECT_EQ(terminal.cursorShape(), testkit::PtyTerminal::CursorShape::Block);
}

TEST_F(TerminalMirror, ConsoleDeviceWritesToTheTerminal) {
  drive.write("sub/x", "");
  testkit::Launch launch;
  launch.argv = {TALVO_PLATFORM_PROBE, "con"};
  launch.environment = testkit::environmentWith({"TALVO_ROOT=" + drive.root().string()});
  launch.workingDirectory = drive.root();
  launch.output = testkit::StandardOutput::File;
  testkit::PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_NE(terminal.transcript().find("via CON"), std::string::npos);
  EXPECT_EQ(terminal.output(), "");
  EXPECT_FALSE(drive.exists("sub/con.txt"));
}

TEST_F(TerminalMirror, TerminalSizeDecidesTheMode) {
  struct Case {
    int columns, rows;
    std::string expected;
  };
  const Case cases[] = {
      {80, 25, "3 80x25"},
      {80, 50, "3 80x50"},
      {40, 25, "1 40x25"},
      {80, 23, "4 80x23"},
      {30, 20, "4 30x20"},
      // A larger terminal shows the largest text screen that fits in its top left corner.
      {100, 30, "3 80x25"},
      {132, 43, "3 80x43"},
      // Only a terminal of 40 columns has a 40-column screen: one of 41 to 79
      // keeps its own width, which is no text mode.
      {79, 60, "4 79x25"},
      {41, 25, "4 41x25"},
      // One row short: the terminal shows the text area and leaves out the bottom row.
      {80, 24, "3 80x25"},
  };
  for (const auto& c : cases) {
    testkit::Launch launch;
    launch.argv = {TALVO_PLATFORM_PROBE, "display size"};
    launch.environment = testkit::environmentWith({"PROBE_OUT=" + out.root().string()});
    launch.workingDirectory = drive.root();
    launch.columns = c.columns;
    launch.rows = c.rows;
    testkit::PtyTerminal terminal(launch);
    ASSERT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(out.read("size"), c.expected);
  }
}

}  // namespace
}  // namespace talvo::platform
