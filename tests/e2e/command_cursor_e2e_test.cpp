// On a real terminal the program's next text continues where a command left the cursor.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

TEST(CommandCursor, NextTextContinuesTheCommandsOpenLine) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nabc\nECHO 0 >temp.fil\n";
  tools.mcscan = "@ECHO OFF\nECHO 1 >temp.fi1\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.hostTool("abc", "printf ABC\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(terminal.rowText(4), "Testing File Integrity") << terminal.dump();
  EXPECT_EQ(terminal.rowText(5), "ABCUn-Zipping File FOO.ZIP Using PKUNZIP.EXE") << terminal.dump();
  EXPECT_EQ(terminal.foreground(5, 4), 4);
  EXPECT_EQ(terminal.rowText(6), "Scanning File FOO.ZIP Using McAfee Virus Scan");
}

TEST(CommandCursor, OutputOnTheBottomRowScrollsTheTextAreaAndStays) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nlow\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.hostTool("low", "printf '\\033[25;1HLOW'\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  // One scroll after the command and one after the failure line, which was
  // written on the text area's last row; then, at the end, one more of the
  // whole terminal, so that the cursor stands below the command's "LOW".
  EXPECT_EQ(terminal.rowText(1), "Testing File Integrity") << terminal.dump();
  for (int row = 2; row <= 21; ++row) EXPECT_EQ(terminal.rowText(row), "") << row << "\n" << terminal.dump();
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(22), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
  EXPECT_EQ(terminal.rowText(23), "");
  EXPECT_EQ(terminal.rowText(24), "LOW");
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{25, 1, true}));
}

// A terminal taller and wider than the PC screen shows it in its top left
// corner: a command's output scrolls the screen's 25 rows only, and the rows
// below stay blank.
TEST(CommandCursor, LargerTerminalShowsTheScreenInItsTopRows) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nmany\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.hostTool("many", "for i in $(seq 1 40); do echo L$i; done\n");
  testkit::Launch launch = drive.launch("foo.zip");
  launch.columns = 100;
  launch.rows = 35;
  PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  // One scroll after the command, which left the cursor on the bottom row,
  // and one after the failure line on the text area's last row.
  EXPECT_EQ(terminal.rowText(22), "L40") << terminal.dump();
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(23), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
  for (int row = 24; row <= 35; ++row) EXPECT_EQ(terminal.rowText(row), "") << row << "\n" << terminal.dump();
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{24, 1, true}));
}

// While a command runs the cursor is shown, as an underline, where the
// program's next text would go, so that the command's output starts there.
TEST(CommandCursor, CommandRunsWithTheCursorShownAtTheTextPosition) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nwaitkey\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  const std::filesystem::path ready = drive.path("ready");
  drive.hostTool("waitkey", "stty -echo -icanon min 1\n: >'" + ready.string() +
                                "'\ndd bs=1 count=1 >/dev/null 2>&1\nstty echo icanon\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitFor([&] { return std::filesystem::exists(ready); })) << terminal.dump();
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{5, 1, true})) << terminal.dump();
  EXPECT_EQ(terminal.cursorShape(), PtyTerminal::CursorShape::Underline);
  terminal.type("k");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(5), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
}

// A program on the drive, here a host script named as a DOS program, started
// by a batch file that talvo runs.
TEST(CommandCursor, DosProgramOnTheDriveWritesWhereTheCursorIs) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nABC\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.writeScript("ABC.COM", "printf ABC\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(std::regex_match(terminal.rowText(5),
                               std::regex("ABC" + std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
}

}  // namespace
}  // namespace talvo::e2e
