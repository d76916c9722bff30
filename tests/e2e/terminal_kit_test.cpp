// The terminal kit itself, on plain host programs: if it misreads a screen,
// every end-to-end test built on it misleads.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/pty_terminal.h"

namespace talvo::testkit {
namespace {

// Runs the script under /bin/sh with a fixed TERM. Size and standard streams stay at the defaults
// of Launch, which a test may change before it makes the terminal.
Launch shell(std::string script) {
  Launch launch;
  launch.argv = {"/bin/sh", "-c", std::move(script)};
  launch.environment = environmentWith({"TERM=xterm"});
  return launch;
}

TEST(PtyTerminal, MapsAnsiColourIndexesToPcOrder) {
  // The two orders swap the red and blue bits and keep the bright bit: ANSI 1 (red) is PC 4, ANSI
  // 3 is 6, ANSI 9 is 12.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int ansi = 0; ansi < 16; ++ansi) EXPECT_EQ(pcColourFromAnsi(ansi), expected[ansi]) << ansi;
  EXPECT_EQ(pcColourFromAnsi(16), -1);
}

TEST(PtyTerminal, ReadsCharactersColoursAndBlinkOfCells) {
  // Red, bright blue as SGR 94, blue made bright by bold, blinking cyan,
  // and a 256-colour index that is not one of the 16.
  PtyTerminal terminal(
      shell("printf '\\033[31mR\\033[0m\\033[94mB\\033[0m\\033[1;34mb\\033[0m\\033[5;36mC\\033[0m"
            "\\033[38;5;100mX\\033[0m \\342\\224\\200D'"));
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(terminal.rowText(1), "RBbCX \u2500D");
  struct Case {
    int column;
    int foreground;
    bool blinks;
  };
  // Bright blue is ANSI 12, hence 9, whether it comes from SGR 94 or from bold with 34. Column 8
  // is the D after the reset, in the default colour 7; the line character before it takes one
  // column for its three bytes.
  for (Case c : {Case{1, 4, false}, Case{2, 9, false}, Case{3, 9, false}, Case{4, 3, true}, Case{5, -1, false},
                 Case{8, 7, false}}) {
    EXPECT_EQ(terminal.foreground(1, c.column), c.foreground) << c.column;
    EXPECT_EQ(terminal.blinks(1, c.column), c.blinks) << c.column;
    EXPECT_EQ(terminal.background(1, c.column), 0) << c.column;
  }
  EXPECT_EQ(terminal.character(1, 7), "\u2500");
  // Unlike rowText, row keeps the blanks up to the full width.
  EXPECT_EQ(terminal.row(2), std::string(80, ' '));
}

TEST(PtyTerminal, ReportsCursorPositionVisibilityAndShape) {
  PtyTerminal terminal(shell("printf '\\033[5;7HAB\\033[?25l\\033[4 q'"));
  ASSERT_EQ(terminal.waitForExit(), 0);
  // Two characters written from column 7 leave the cursor in column 9.
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{5, 9, false}));
  EXPECT_EQ(terminal.cursorShape(), PtyTerminal::CursorShape::Underline);
}

TEST(PtyTerminal, AnswersTheCursorPositionRequest) {
  // The shell asks where the cursor is and ends with 7 only on the right answer.
  PtyTerminal terminal(
      shell("stty -icanon -echo min 1; printf '\\033[3;5H\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null);"
            "[ \"$r\" = \"$(printf '\\033[3;5R')\" ] && exit 7; exit 1"));
  EXPECT_EQ(terminal.waitForExit(), 7) << terminal.dump();
}

TEST(PtyTerminal, TypesKeysAndKnowsWhenTheProgramWaitsForThem) {
  PtyTerminal terminal(shell("read x; echo \"got $x\"; read y; echo \"then $y\""));
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("abc\r");
  ASSERT_TRUE(terminal.waitForText("got abc")) << terminal.dump();
  // The shell has to come back to its second read before the next key is typed.
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("d\r");
  EXPECT_EQ(terminal.waitForExit(), 0);
  // The terminal's echo of the typed lines takes rows 1 and 3, the program's own output rows 2 and
  // 4.
  EXPECT_EQ(terminal.rowText(4), "then d") << terminal.dump();
}

TEST(PtyTerminal, KnowsWhenAProgramStartedByTheProgramWaits) {
  // The reader is a child of the shell, and the echo after it keeps the outer shell alive as its
  // parent.
  PtyTerminal terminal(shell("sh -c 'read x'; echo done"));
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("\r");
  EXPECT_EQ(terminal.waitForExit(), 0);
}

TEST(PtyTerminal, NotWaitingForInputOnceTheProgramEnded) {
  PtyTerminal terminal(shell("exit 0"));
  EXPECT_FALSE(terminal.waitUntilWaitingForInput());
}

TEST(PtyTerminal, GivesExitCodesAndSignals) {
  PtyTerminal exited(shell("exit 3"));
  EXPECT_EQ(exited.waitForExit(), 3);
  PtyTerminal killed(shell("kill -TERM $$"));
  // The shell ends itself by signal 15, which is reported the way a shell does, as 143.
  EXPECT_EQ(killed.waitForExit(), 128 + 15);
}

TEST(PtyTerminal, HasTheSizeAsked) {
  struct Case {
    int columns, rows;
  };
  for (Case c : {Case{80, 25}, Case{40, 25}, Case{80, 43}, Case{80, 50}}) {
    // A position past the edges is held at the last row and column, so the Z lands in the bottom
    // right corner only if the screen really has the size asked.
    Launch launch = shell("stty size; printf '\\033[999;999HZ'");
    launch.columns = c.columns;
    launch.rows = c.rows;
    PtyTerminal terminal(launch);
    ASSERT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(terminal.rowText(1), std::to_string(c.rows) + " " + std::to_string(c.columns));
    EXPECT_EQ(terminal.character(c.rows, c.columns), "Z");
  }
}

TEST(PtyTerminal, RedirectedOutputKeepsTheTerminalAsControllingTerminal) {
  for (StandardOutput where : {StandardOutput::File, StandardOutput::Pipe}) {
    // The carriage return and the NUL show that redirected bytes arrive unchanged, while /dev/tty
    // still leads to the screen.
    Launch launch = shell("printf 'a\\r\\nb\\000'; [ -t 1 ] || printf 'on tty' >/dev/tty");
    launch.output = where;
    PtyTerminal terminal(launch);
    ASSERT_EQ(terminal.waitForExit(), 0);
    // The length is given because the NUL would otherwise end the string after four bytes.
    EXPECT_EQ(terminal.output(), std::string("a\r\nb\0", 5));
    EXPECT_EQ(terminal.rowText(1), "on tty");
  }
}

TEST(PtyTerminal, InputFromTheNullDevice) {
  Launch launch = shell("[ -t 0 ] || printf 'not a tty'; [ -t 1 ] && printf ', out is'");
  launch.input = StandardInput::Null;
  PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(terminal.rowText(1), "not a tty, out is");
}

TEST(PtyTerminal, ScrollRegionKeepsTheBottomRow) {
  PtyTerminal terminal(
      shell("printf '\\033[25;1Hbottom\\033[1;24r\\033[24;1H'; for i in 1 2 3; do printf '\\n%s' $i; done"));
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(terminal.rowText(24), "3");
  EXPECT_EQ(terminal.rowText(23), "2");
  EXPECT_EQ(terminal.rowText(25), "bottom");
}

}  // namespace
}  // namespace talvo::testkit
