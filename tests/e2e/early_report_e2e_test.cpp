// A fatal report that comes before the run has used the screen: the terminal
// still shows what was on it, with its cursor wherever that left it, so the
// report goes there as plain lines, below the earlier output, and the cursor
// ends below the key prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

TEST(EarlyReport, GoesBelowEarlierOutputAndLeavesTheCursorBelowIt) {
  // Earlier output of a few lines, and of a full terminal (the report scrolls it).
  for (int earlier : {3, 24}) {
    TalvoDrive drive;
    drive.installTools();
    // The result log cannot be opened: the first statement of the run fails.
    std::filesystem::create_directory(drive.path("talvo-sy.log"));
    std::string lines;
    for (int line = 1; line <= earlier; ++line) lines += "earlier " + std::to_string(line) + "\\r\\n";
    drive.runUnder({"/bin/sh", "-c", "printf '" + lines + "'; \"$0\" \"$1\"; printf 'next prompt'"});
    PtyTerminal terminal(drive.launch("foo.zip"));
    ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << terminal.dump();
    ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << terminal.dump();
    terminal.type("k");
    ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();

    // Where the last earlier line stands now; the rows above it keep the others.
    const std::string last = "earlier " + std::to_string(earlier);
    int row = 1;
    while (row <= terminal.rows() && terminal.rowText(row) != last) ++row;
    ASSERT_LE(row, terminal.rows()) << earlier << "\n" << terminal.dump();
    for (int above = 1; above < earlier && row - above >= 1; ++above)
      EXPECT_EQ(terminal.rowText(row - above), "earlier " + std::to_string(earlier - above)) << terminal.dump();
    ASSERT_LE(row + 5, terminal.rows()) << terminal.dump();
    EXPECT_EQ(terminal.rowText(row + 1), "") << terminal.dump();
    EXPECT_TRUE(std::regex_match(terminal.rowText(row + 2), std::regex(reportPattern("Path/File access error"))))
        << terminal.dump();
    EXPECT_EQ(terminal.rowText(row + 3), "");
    EXPECT_EQ(terminal.rowText(row + 4), "Hit any key to return to system");
    // The shell's next output starts on the row below the prompt.
    EXPECT_EQ(terminal.rowText(row + 5), "next prompt") << terminal.dump();
    EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{row + 5, 12, true})) << terminal.dump();
  }
}

}  // namespace
}  // namespace talvo::e2e
