/*
 * Checks console output on a test display, and with it the command tail, the date and time strings
 * and the care of the display around commands and at the end of a run. A test sets up display_ or
 * dos_ as the run should find them, calls start(), then prints and reads back cells, cursor or
 * output bytes. The display stays as found until the first console operation takes it over; endRun
 * gives it back. Printed text stays in an area that stops one row above the bottom.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/console.h"
#include "services/dos_texts.h"
#include "tests/services/run_fixture.h"

namespace talvo::testkit {
namespace {

using namespace services;
using platform::CursorPosition;
using platform::VideoMode;

class Console : public RunFixture {
 protected:
  // Gives the display's cursor, which can lag behind the console's own position: after a full row
  // it stays at column 80.
  CursorPosition at() { return display_.cursor(); }
};

TEST_F(Console, FullWidthLineMovesDownOneRowAndFullWidthTextWaitsPastTheEdge) {
  start();
  clearScreen();
  printLine(std::string(80, 'A'));
  // The line end uses up the pending wrap; otherwise the cursor would be on row 3.
  EXPECT_EQ(at(), (CursorPosition{2, 1}));
  printText(std::string(80, 'B'));
  EXPECT_EQ(display_.rowText(2), std::string(80, 'B'));
  EXPECT_EQ(at(), (CursorPosition{2, 80}));  // deferred: the console stands at column 81
  printText("C");
  EXPECT_EQ(display_.trimmedRow(3), "C");
  EXPECT_EQ(at(), (CursorPosition{3, 2}));
}

TEST_F(Console, FitRuleStartsATextThatDoesNotFitOnTheNextRow) {
  start();
  clearScreen();
  printText(std::string(77, '.'));  // cursor at column 78, three columns left
  printText("ABC");
  EXPECT_EQ(display_.rowText(1).substr(77), "ABC");
  printText("HELLO");
  EXPECT_EQ(display_.trimmedRow(2), "HELLO");
  // From column 1 a text longer than the width is written at once and wraps.
  printLine("");
  printText(std::string(100, 'W'));
  EXPECT_EQ(display_.rowText(3), std::string(80, 'W'));
  EXPECT_EQ(display_.trimmedRow(4), std::string(20, 'W'));
}

TEST_F(Console, LineEndOnTheLastTextRowScrollsAndLeavesTheBottomRowAlone) {
  display_.fill('z');
  display_.setCursor({24, 1});
  start();
  printText("ab");
  printLine("");
  // Row 24 moved up as it was, still with 78 old characters behind "ab".
  EXPECT_EQ(display_.rowText(23), "ab" + std::string(78, 'z'));
  EXPECT_EQ(display_.trimmedRow(24), "");
  EXPECT_EQ(display_.rowText(25), std::string(80, 'z'));
  EXPECT_EQ(at(), (CursorPosition{24, 1}));
}

TEST_F(Console, CursorOnTheBottomRowAtStartScrollsTheTextAreaOnce) {
  display_.fill('z');
  display_.setCursor({25, 5});
  start();
  EXPECT_EQ(display_.rowText(24), std::string(80, 'z'));  // nothing happens before the first operation
  printText("Q");
  // The start-up column is kept: 4 blanks, Q in column 5, 75 blanks.
  EXPECT_EQ(display_.rowText(24), std::string(4, ' ') + "Q" + std::string(75, ' '));
  EXPECT_EQ(display_.rowText(25), std::string(80, 'z'));
  EXPECT_EQ(display_.paletteResets, 1);
  EXPECT_FALSE(display_.cursorVisible());
}

TEST_F(Console, ControlCharactersMoveTheCursor) {
  struct Case {
    std::string before;  // printed from row 2, column 1 after a clear
    std::string text;
    CursorPosition expected;
  };
  // Tab stops lie 8 columns apart, so columns 1 and 4 lead to 9, and 9 leads to 17. A lone \r or
  // \n ends the line, which puts "cd" on row 3. Moving right from column 80 goes to column 1 of
  // the next row, moving left from column 1 goes to column 80 of the row above, and moving up
  // stops at row 1.
  const Case cases[] = {
      {"", "\t", {2, 9}},          {"abc", "\t", {2, 9}},
      {"abcdefgh", "\t", {2, 17}}, {"", "ab\rcd", {3, 3}},
      {"", "ab\ncd", {3, 3}},      {"xyz", "\x0b", {1, 1}},
      {"", "\x1c", {2, 2}},        {std::string(79, '.'), "\x1c", {3, 1}},
      {"", "\x1d", {1, 80}},       {"a", "\x1d", {2, 1}},
      {"", "\x1e", {1, 1}},        {"", "\x1e\x1e", {1, 1}},
      {"", "\x1f", {3, 1}},        {"", "\x07", {2, 1}},
  };
  for (const auto& c : cases) {
    start();
    clearScreen();
    printLine("");
    printText(c.before);
    printText(c.text);
    EXPECT_EQ(at(), c.expected) << "after " << testing::PrintToString(c.before + c.text);
  }
  EXPECT_EQ(display_.bells, 1);
}

TEST_F(Console, MovesStopAtTheEdgesOfTheTextArea) {
  start();
  clearScreen();
  for (int row = 1; row < 30; ++row) printText("\x1f");
  EXPECT_EQ(at(), (CursorPosition{24, 1}));
  // The dots lead to column 80 of the last text row, where a move right has no next row to go to.
  printText(std::string(79, '.') + "\x1c");
  EXPECT_EQ(at(), (CursorPosition{24, 80}));
  printText("\x0b\x1d");
  EXPECT_EQ(at(), (CursorPosition{1, 1}));
}

TEST_F(Console, TabAtTheLastColumnEndsTheLineAtWidthPlusOne) {
  start();
  clearScreen();
  // The tab in column 80 writes one blank and leaves the console at column 81, so it is X that
  // wraps to row 2.
  printText(std::string(79, '.') + "\tX");
  EXPECT_EQ(display_.rowText(1), std::string(79, '.') + " ");
  EXPECT_EQ(display_.trimmedRow(2), "X");
}

TEST_F(Console, FormFeedClearsTheTextAreaButNotTheBottomRow) {
  display_.fill('z');
  start();
  printText("abc\x0c");
  EXPECT_EQ(display_.trimmedRow(1), "");
  EXPECT_EQ(display_.trimmedRow(24), "");
  // clearScreen differs here: it covers the bottom row as well.
  EXPECT_EQ(display_.rowText(25), std::string(80, 'z'));
  EXPECT_EQ(at(), (CursorPosition{1, 1}));
}

TEST_F(Console, PlainTextThatFitsIsWrittenInOnePiece) {
  start();
  clearScreen();
  display_.writeCalls = 0;
  printText("Working On File ");
  EXPECT_EQ(display_.writeCalls, 1);
  printText("a\tb");  // a control character: one cell at a time
  // After 16 characters "a" goes in column 17, the tab fills columns 18 to 24 with 7 blanks, and
  // "b" goes in 25: 9 writes on top of the earlier one.
  EXPECT_EQ(display_.writeCalls, 1 + 1 + 7 + 1);
  // Glyphs of the codes that are not controls show as they are.
  printText(std::string("\x01\x08\x1b\xff", 4));
  EXPECT_EQ(display_.cell(1, 26).character, 0x01);
  EXPECT_EQ(display_.cell(1, 29).character, 0xFF);
}

TEST_F(Console, ForegroundBuildsTheAttributeWithTheBlinkBit) {
  struct Case {
    int colour;
    std::uint8_t attribute;
  };
  // Colours from 16 up keep their low four bits and set 0x80: 20 is 16 + 4 and becomes 0x84. The
  // background stays 0.
  const Case cases[] = {{0, 0x00}, {3, 0x03}, {15, 0x0F}, {16, 0x80}, {20, 0x84}, {31, 0x8F}};
  start();
  clearScreen();
  for (const auto& c : cases) {
    setForeground(c.colour);
    printText("x");
    EXPECT_EQ(display_.cell(1, at().column - 1).attribute, c.attribute) << c.colour;
  }
  clearScreen();
  EXPECT_EQ(display_.cell(25, 80).attribute, 0x8F);  // the whole screen in the current attribute
}

TEST_F(Console, ForegroundAndModeOutOfRangeEndTheRunWithIllegalFunctionCall) {
  struct Case {
    const char* what;
    void (*call)();
  };
  const Case cases[] = {
      {"colour 32", [] { setForeground(32); }},
      {"colour -1", [] { setForeground(-1); }},
      {"mode 1", [] { setScreenMode(1); }},
  };
  for (const auto& c : cases) {
    dos_->output.clear();
    // The previous case ended its run, so a new one is needed.
    start();
    EXPECT_EQ(ends(c.call), 0) << c.what;
    EXPECT_TRUE(dos_->output.starts_with(reportHead("Illegal function call"))) << c.what;
  }
}

TEST_F(Console, ScreenModeZeroSwitchesOnlyABlackAndWhiteTextMode) {
  display_.fill('z');
  start();
  setForeground(4);
  setScreenMode(0);
  EXPECT_EQ(display_.modeSwitches, 0);
  EXPECT_EQ(display_.rowText(3), std::string(80, 'z'));

  display_.setMode(VideoMode::Text80Mono, 80, 25);
  display_.fill('z');
  display_.modeSwitches = 0;
  start();
  // A colour other than 7 is needed to show that the mode switch resets it.
  setForeground(4);
  setScreenMode(0);
  EXPECT_EQ(display_.mode(), VideoMode::Text80Colour);
  EXPECT_EQ(display_.trimmedRow(3), "");
  printText("x");
  EXPECT_EQ(display_.cell(1, 1).attribute, 0x07);  // the colours went back to 7 on 0
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_EQ(display_.mode(), VideoMode::Text80Mono);  // the run puts the start-up mode back
}

TEST_F(Console, UnusableDisplayIsSwitchedToTwentyFiveRowTextAtFirstUse) {
  // The width decides the replacement: 40 columns give the 40-column text mode, with the rows cut
  // from 30 to 25.
  display_.setMode(VideoMode::Graphics, 40, 30);
  display_.modeSwitches = 0;
  start();
  EXPECT_EQ(display_.modeSwitches, 0);
  printText("x");
  EXPECT_EQ(display_.mode(), VideoMode::Text40Colour);
  EXPECT_EQ(display_.columns(), 40);
  EXPECT_EQ(display_.rows(), 25);
  EXPECT_EQ(display_.cell(1, 1).character, 'x');
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_EQ(display_.mode(), VideoMode::Graphics);
}

// The display as the run finds it, then the check run's opening: mode 0 and a
// first text. A usable text display keeps its size, its text and its cursor;
// only a black-and-white one turns colour; any other is made 25-row text.
TEST_F(Console, StartUpDisplayIsKeptOrMadeTwentyFiveRowTextAndPutBack) {
  struct Case {
    VideoMode mode;
    int columns;
    int rows;
    VideoMode runMode;
    int runColumns;
    int runRows;
    bool blanked;  // the mode was switched: blank screen, text from row 1, column 1
  };
  // A black-and-white display turns colour but keeps its size, so 80x50 stays 80x50. Colour text
  // with 25 or 43 rows is kept, while 30 rows or 132 columns lead to 80x25.
  const Case cases[] = {
      {VideoMode::Text80Colour, 80, 25, VideoMode::Text80Colour, 80, 25, false},
      {VideoMode::Text40Colour, 40, 25, VideoMode::Text40Colour, 40, 25, false},
      {VideoMode::Text80Colour, 80, 43, VideoMode::Text80Colour, 80, 43, false},
      {VideoMode::Monochrome, 80, 25, VideoMode::Monochrome, 80, 25, false},
      {VideoMode::Text40Mono, 40, 25, VideoMode::Text40Colour, 40, 25, true},
      {VideoMode::Text80Mono, 80, 50, VideoMode::Text80Colour, 80, 50, true},
      {VideoMode::Text80Colour, 80, 30, VideoMode::Text80Colour, 80, 25, true},
      {VideoMode::Text80Colour, 132, 25, VideoMode::Text80Colour, 80, 25, true},
      {VideoMode::Graphics, 80, 25, VideoMode::Text80Colour, 80, 25, true},
  };
  for (const auto& c : cases) {
    const auto what = testing::Message() << "mode " << static_cast<int>(c.mode) << ", " << c.columns << "x" << c.rows;
    display_.setMode(c.mode, c.columns, c.rows);
    display_.fill('z');
    display_.setCursor({3, 5});
    start();
    setScreenMode(0);
    printText("x");
    EXPECT_EQ(display_.mode(), c.runMode) << what;
    EXPECT_EQ(display_.columns(), c.runColumns) << what;
    EXPECT_EQ(display_.rows(), c.runRows) << what;
    const CursorPosition text = c.blanked ? CursorPosition{1, 1} : CursorPosition{3, 5};
    EXPECT_EQ(display_.cell(text.row, text.column).character, 'x') << what;
    // Nothing is printed on row 2, so it tells whether the screen was blanked.
    EXPECT_EQ(display_.cell(2, 1).character, c.blanked ? ' ' : 'z') << what;

    EXPECT_EQ(ends([] { endRun(); }), 0) << what;
    EXPECT_EQ(display_.mode(), c.mode) << what;
    EXPECT_EQ(display_.columns(), c.columns) << what;
    EXPECT_EQ(display_.rows(), c.rows) << what;
    // Without a switch the cursor stands one past the x at {3, 5}; switching back to the start-up
    // mode leaves it at {1, 1}.
    EXPECT_EQ(at(), (c.blanked ? CursorPosition{1, 1} : CursorPosition{3, 6})) << what;
    EXPECT_TRUE(display_.cursorVisible()) << what;
  }
}

TEST_F(Console, TallDisplayKeepsItsRows) {
  display_.setMode(VideoMode::Text80Colour, 80, 50);
  display_.fill('z');
  display_.setCursor({49, 1});
  start();
  printLine("a");
  printLine("b");
  // With 50 rows the text area ends at row 49. "a" is written there and scrolled twice to 47, "b"
  // once to 48. Row 49 still held its old characters when "a" was written, but was blank for "b".
  EXPECT_EQ(display_.rowText(47), "a" + std::string(79, 'z'));
  EXPECT_EQ(display_.trimmedRow(48), "b");
  EXPECT_EQ(display_.trimmedRow(49), "");
  EXPECT_EQ(display_.rowText(50), std::string(80, 'z'));
}

TEST_F(Console, RedirectedOutputIsBytesOneCallEachWithCrLfLineEnds) {
  dos_->outputConsole = false;
  display_.fill('z');
  start();
  // The zero byte makes the explicit length necessary. A lone \r or \n becomes the pair, the zero
  // byte is dropped and the bell code passes through.
  printLine(std::string("ab\ncd\rx\0y\x07", 10));
  EXPECT_EQ(dos_->output, "ab\r\ncd\r\nxy\x07\r\n");
  EXPECT_EQ(dos_->outputWrites, static_cast<int>(dos_->output.size()));
  EXPECT_EQ(display_.rowText(1), std::string(80, 'z'));
  clearScreen();  // still acts on the screen
  EXPECT_EQ(display_.trimmedRow(1), "");
}

TEST_F(Console, RedirectedOutputKeepsTheFitRuleWithTheScreenWidth) {
  dos_->outputConsole = false;
  start();
  printText("a\t");  // output column 9
  // 72 characters from column 9 reach column 80 exactly.
  printText(std::string(72, 'b'));
  EXPECT_EQ(dos_->output, "a\t" + std::string(72, 'b'));
  printText("c");  // column 81: does not fit
  EXPECT_EQ(dos_->output.substr(74), "\r\nc");
  dos_->output.clear();
  printText("\x0c");
  printText(std::string(80, 'd'));  // form feed returned the column to 1
  EXPECT_EQ(dos_->output, "\x0c" + std::string(80, 'd'));
}

TEST_F(Console, CommandTailIsCleaned) {
  struct Case {
    std::string tail;
    std::string expected;
  };
  // Leading blanks go, but a leading tab and trailing blanks stay. Letters a to z are raised, \xe9
  // and the braces are not. A zero byte or \r ends the tail. The cut to 126 characters comes
  // before the blanks are dropped: 2 blanks and 125 letters are cut to 126, which leaves 124
  // letters.
  const Case cases[] = {
      {"", ""},
      {"     ", ""},
      {"  foo.zip", "FOO.ZIP"},
      {"foo.zip  ", "FOO.ZIP  "},
      {"\tfoo", "\tFOO"},
      {"a b\tc", "A B\tC"},
      {"caf\xe9-{z}", "CAF\xe9-{Z}"},
      {std::string("ab\0cd", 5), "AB"},
      {"ab\rcd", "AB"},
      {std::string(127, 'x'), std::string(126, 'X')},
      {"  " + std::string(125, 'x'), std::string(124, 'X')},
  };
  for (const auto& c : cases) {
    // The tail is given to the system when it is built, so each case makes a new one and must call
    // start() again.
    dos_ = std::make_unique<ScriptedDos>(settings(c.tail, {}));
    start();
    EXPECT_EQ(commandTail(), c.expected) << testing::PrintToString(c.tail);
  }
}

TEST_F(Console, DateAndTimeStrings) {
  struct Case {
    platform::DosDate date;
    platform::DosTime time;
    std::string dateText;
    std::string timeText;
  };
  // Hundredths round to the nearest second: 49 is dropped and 50 adds one, which can carry on, as
  // 9:59:59.50 gives 10:00:00. Just before midnight the result is 24:00:00, and the date does not
  // move on.
  const Case cases[] = {
      {{1992, 3, 10}, {9, 5, 7, 49}, "03-10-1992", "09:05:07"},
      {{2000, 1, 1}, {9, 5, 7, 50}, "01-01-2000", "09:05:08"},
      {{1980, 12, 31}, {9, 59, 59, 50}, "12-31-1980", "10:00:00"},
      {{2099, 12, 31}, {23, 59, 59, 75}, "12-31-2099", "24:00:00"},
      {{2026, 7, 4}, {0, 0, 0, 0}, "07-04-2026", "00:00:00"},
  };
  start();
  for (const auto& c : cases) {
    dos_->fixedDate = c.date;
    dos_->fixedTime = c.time;
    EXPECT_EQ(dateString(), c.dateText);
    EXPECT_EQ(timeString(), c.timeText);
  }
}

TEST_F(Console, CommandGetsTheUnderlineCursorAndItsBottomRowIsKept) {
  start();
  clearScreen();
  printText("abc");
  consoleBeforeCommand();
  EXPECT_EQ(at(), (CursorPosition{1, 4}));
  EXPECT_TRUE(display_.cursorVisible());
  EXPECT_EQ(display_.cursorShape(), platform::kUnderlineCursor);

  // The command wrote its last line on the bottom row and left the cursor there.
  display_.writeCells(25, 1, std::vector<platform::Cell>{{'c', 7}, {'m', 7}, {'d', 7}});
  display_.writeCells(24, 1, std::vector<platform::Cell>{{'p', 7}});
  // commandCursor plays the position at which a command left the cursor. It is reset after
  // consoleAfterCommand, so it stands for that one command.
  display_.commandCursor = CursorPosition{25, 4};
  // The bottom row is outside the text area, so the area scrolls to free row 24, which moves "p"
  // to 23 and leaves "cmd" where it is.
  consoleAfterCommand();
  display_.commandCursor.reset();
  EXPECT_FALSE(display_.cursorVisible());
  EXPECT_EQ(display_.trimmedRow(25), "cmd");
  EXPECT_EQ(display_.trimmedRow(23), "p");  // the text area scrolled once
  printText("next");
  EXPECT_EQ(display_.trimmedRow(24), "next");
}

TEST_F(Console, TextContinuesWhereTheCommandLeftTheCursor) {
  start();
  clearScreen();
  consoleBeforeCommand();
  // Row 7 is inside the text area, so the position can be taken over without a scroll.
  display_.commandCursor = CursorPosition{7, 12};
  consoleAfterCommand();
  display_.commandCursor.reset();
  printText("x");
  EXPECT_EQ(display_.cell(7, 12).character, 'x');
}

TEST_F(Console, EndOfRunShowsTheStartUpCursorAgain) {
  display_.setCursorShape({2, 9});
  start();
  clearScreen();
  printText("ab");
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_TRUE(display_.cursorVisible());
  EXPECT_EQ(display_.cursorShape(), (platform::CursorShape{2, 9}));
  EXPECT_EQ(at(), (CursorPosition{1, 3}));
  // One reset at the first operation and one at the end.
  EXPECT_EQ(display_.paletteResets, 2);
  EXPECT_EQ(display_.trimmedRow(1), "ab");  // no switch: the screen keeps the output
}

TEST_F(Console, AfterAReportOnTheTerminalTheCursorStaysBehindIt) {
  start();
  clearScreen();
  // By the console's own count the cursor is now at row 2, column 1; the end of the run has to go
  // by the terminal's position instead.
  printLine("before the report");
  display_.commandCursor = CursorPosition{6, 1};  // where the terminal's cursor stands after the report
  EXPECT_EQ(ends([] { fatalError(RunError::FileNotFound); }), 0);
  EXPECT_EQ(at(), (CursorPosition{6, 1}));
  EXPECT_TRUE(display_.cursorVisible());
}

TEST_F(Console, UnusedConsoleLeavesTheDisplayAlone) {
  display_.setCursorShape({2, 9});
  // With the cursor hidden beforehand, an end of run that showed it anyway would be noticed.
  display_.setCursorVisible(false);
  start();
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_FALSE(display_.cursorVisible());
  EXPECT_EQ(display_.paletteResets, 0);
}

}  // namespace
}  // namespace talvo::testkit
