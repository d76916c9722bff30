// What started programs write reaches the terminal only as the display's
// cells: through a pseudo-terminal of the screen's size, read by a terminal
// emulator into the cells, whatever bytes the program writes. Keys typed on
// the terminal reach the programs, Ctrl-C included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

// Bytes that would change the real terminal's state if they reached it: a
// title, the clipboard, a C1 control sequence introducer and operating
// system command in UTF-8; and C0 controls that the PC shows as glyphs.
constexpr std::string_view kHostile =
    "A\x1b]0;TITLE\x07"
    "B\x1b]52;c;SGVsbG8=\x07"
    "CD\xc2\x9b"
    "31mE\xc2\x9d"
    "0;T2\x07"
    "F\x01G\xc3\xa9H";
// What the PC's screen shows of them.
constexpr std::string_view kHostileShown = "ABCD?31mE?0;T2F☺GéH";

// Whether the terminal ever received any of the sequences a program wrote.
::testing::AssertionResult nothingRawReached(const PtyTerminal& terminal) {
  for (std::string_view raw : {"\x1b]0;", "\x1b]52", "\x1b[31m", "\xc2\x9b", "\xc2\x9d", "\x01"}) {
    if (terminal.transcript().find(raw) != std::string::npos)
      return ::testing::AssertionFailure() << "the terminal received " << visible(raw);
  }
  return ::testing::AssertionSuccess();
}

TEST(ProgramScreen, ControlsThatProgramsWriteShowAsGlyphsOnly) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nTYPE hostile.txt\nECHO.\nnames\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.write("hostile.txt", kHostile);
  drive.hostTool("names", "cat '" + drive.path("hostile.txt").string() + "'; echo\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(terminal.rowText(5), kHostileShown) << terminal.dump();
  EXPECT_EQ(terminal.rowText(6), kHostileShown);
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(7), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
  EXPECT_TRUE(nothingRawReached(terminal));
  EXPECT_EQ(terminal.transcript().find("TITLE"), std::string::npos);
}

// The real archive tester lists an entry whose name carries controls.
TEST(ProgramScreen, EntryNameThatUnzipPrintsChangesNoTerminalState) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nunzip -l %1\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.write("make.py",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('N\\x1b]0;TITLE\\x07M\\u009b31mE\\u009d0;T\\x07\\x01Z.txt', 'x')\n");
  ASSERT_EQ(std::system(
                ("python3 '" + drive.path("make.py").string() + "' '" + drive.path("foo.zip").string() + "'").c_str()),
            0);
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(terminal.waitForText("1 file")) << terminal.dump();
  EXPECT_TRUE(terminal.waitForText("Z.txt")) << terminal.dump();
  EXPECT_TRUE(nothingRawReached(terminal)) << terminal.dump();
}

// A command's output scrolls the PC's screen of the terminal's size, and
// nothing of it shows past the screen's 80 columns or on a row that the
// terminal leaves out. Each output line of 100 characters wraps once.
TEST(ProgramScreen, CommandOutputLeavesThePcsCellsOnEveryScreenSize) {
  struct Case {
    int columns, rows, screenRows;
  };
  for (Case c : {Case{80, 24, 25}, Case{80, 25, 25}, Case{80, 43, 43}, Case{80, 50, 50}, Case{120, 25, 25}}) {
    Tools tools;
    tools.pktest = "@ECHO OFF\nlong\nECHO 1 >temp.fil\n";
    TalvoDrive drive;
    drive.installTools(tools);
    drive.hostTool("long", "i=1; while [ $i -le 30 ]; do printf 'L%-99s\\n' $i | tr ' ' x; i=$((i+1)); done\n");
    // What the shell showed before: the clear takes it away, past column 80 too.
    drive.runUnder({"/bin/sh", "-c", "printf '%0120d' 0; exec \"$0\" \"$@\""});
    testkit::Launch launch = drive.launch("foo.zip");
    launch.columns = c.columns;
    launch.rows = c.rows;
    PtyTerminal terminal(launch);
    ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
    std::string where = std::to_string(c.columns) + "x" + std::to_string(c.rows) + "\n" + terminal.dump();

    // The 60 rows of output, of which the screen keeps the last: the command
    // leaves the cursor on the bottom row, so the text area scrolls once
    // after it and once after the failure line.
    std::vector<std::string> output;
    for (int i = 1; i <= 30; ++i) {
      std::string line = "L" + std::to_string(i);
      line += std::string(100 - line.size(), 'x');
      output.push_back(line.substr(0, 80));
      output.push_back(line.substr(80));
    }
    const int kept = c.screenRows - 3;
    for (int row = 1; row <= kept; ++row)
      EXPECT_EQ(terminal.rowText(row), output[static_cast<std::size_t>(60 - kept + row - 1)]) << row << " " << where;
    EXPECT_TRUE(std::regex_match(terminal.rowText(kept + 1),
                                 std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
        << where;
    for (int row = kept + 2; row <= c.rows; ++row) EXPECT_EQ(terminal.rowText(row), "") << row << " " << where;
    for (int row = 1; row <= c.rows; ++row) EXPECT_LE(terminal.rowText(row).size(), 80u) << row << " " << where;
    EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{kept + 2, 1, true})) << where;
  }
}

// Keys typed while a command runs that it does not read are the next
// command's, and are shown once, when they are typed.
TEST(ProgramScreen, KeysTypedDuringACommandReachTheNextOne) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nfirst\nsecond\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  const std::string ready = drive.path("ready").string(), go = drive.path("go").string();
  drive.hostTool("first", ": >'" + ready + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n");
  drive.hostTool("second", "read -r line; printf '%s' \"$line\" >'" + drive.path("got").string() + "'\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitFor([&] { return std::filesystem::exists(ready); })) << terminal.dump();
  terminal.type("abc\r");
  ASSERT_TRUE(terminal.waitForText("abc")) << terminal.dump();
  drive.write("go", "");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(drive.read("got"), "abc");
  EXPECT_EQ(terminal.rowText(5), "abc") << terminal.dump();
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(6), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
}

// Keys typed during the run's last command that it did not read are still
// there, after the run, for the program that reads the terminal next.
TEST(ProgramScreen, KeysNobodyReadAreLeftForTheProgramAfterTheRun) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nfirst\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  const std::string ready = drive.path("ready").string(), go = drive.path("go").string();
  drive.hostTool("first", ": >'" + ready + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n");
  drive.runUnder(
      {"/bin/sh", "-c", "\"$0\" \"$@\"; read -r rest; printf '%s' \"$rest\" >'" + drive.path("after").string() + "'"});
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitFor([&] { return std::filesystem::exists(ready); })) << terminal.dump();
  terminal.type("xyz\r");
  ASSERT_TRUE(terminal.waitForText("xyz")) << terminal.dump();
  drive.write("go", "");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(drive.read("after"), "xyz");
  EXPECT_NE(drive.read("talvo-sy.log").find("Failed Check FOO.ZIP File Integrity"), std::string::npos);
}

// The confirmation that DEL asks for all files reads the key typed on the terminal.
TEST(ProgramScreen, DeleteAllAsksAndReadsTheTypedAnswer) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nECHO a >\\90210\\a.txt\nDEL \\90210\\*.*\nIF NOT EXIST \\90210\\a.txt ECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitForText("Are you sure (Y/N)?")) << terminal.dump();
  terminal.type("y\r");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_FALSE(drive.exists("90210/a.txt"));
  EXPECT_EQ(terminal.rowText(5), "All files in directory will be deleted!") << terminal.dump();
  EXPECT_EQ(terminal.rowText(6), "Are you sure (Y/N)?y") << terminal.dump();
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(7), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
}

// Ctrl-C during a command ends the command, not the run, which goes on to
// its verdict; the terminal is left in its own state.
TEST(ProgramScreen, CtrlCReachesTheCommandAndTheRunGoesOn) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nECHO 1 >temp.fil\nstuck\n";
  TalvoDrive drive;
  drive.installTools(tools);
  const std::string ready = drive.path("ready").string();
  drive.hostTool("stuck", ": >'" + ready + "'\nexec sleep 60\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitFor([&] { return std::filesystem::exists(ready); })) << terminal.dump();
  terminal.type("\x03");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  // The command's terminal echoes the key as ^C, where the run's next text follows.
  EXPECT_TRUE(std::regex_match(terminal.rowText(5),
                               std::regex("\\^C" + std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity")))
      << terminal.dump();
  EXPECT_NE(drive.read("talvo-sy.log").find("Failed Check FOO.ZIP File Integrity"), std::string::npos);
}

}  // namespace
}  // namespace talvo::e2e
