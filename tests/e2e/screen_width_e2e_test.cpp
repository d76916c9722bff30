// Only a terminal of 40 columns keeps a 40-column screen; a terminal of any
// other width under 80 is asked to switch to 80 columns (xterm's resize
// request) for the run, and back to its own width at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

TEST(ScreenWidth, NarrowTerminalIsSwitchedTo80ColumnsFor40OnlyAtExactly40) {
  for (int columns : {41, 60, 79, 40}) {
    TalvoDrive drive;
    drive.installTools();
    // The run stops at the key prompt, with its screen still shown.
    std::filesystem::remove(drive.path("pktest.bat"));
    testkit::Launch launch = drive.launch("foo.zip");
    launch.columns = columns;
    launch.honoursResize = true;
    PtyTerminal terminal(launch);
    ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << columns << "\n" << terminal.dump();
    ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << columns << "\n" << terminal.dump();
    const std::string where = std::to_string(columns) + "\n" + terminal.dump();
    if (columns == 40) {
      EXPECT_FALSE(std::regex_search(terminal.transcript(), std::regex("\x1b\\[8;[0-9]*;[0-9]*t"))) << where;
      EXPECT_EQ(terminal.columns(), 40);
      // The banner is wider than the screen and wraps.
      EXPECT_EQ(terminal.row(1).substr(0, 15), "Talvo.Exe v1.00") << where;
      EXPECT_NE(terminal.rowText(2), "") << where;
    } else {
      EXPECT_NE(terminal.transcript().find("\x1b[8;25;80t"), std::string::npos) << where;
      EXPECT_EQ(terminal.columns(), 80) << where;
      EXPECT_TRUE(std::regex_match(terminal.row(1), std::regex(std::string(kBannerPattern) + " *"))) << where;
      EXPECT_EQ(terminal.rowText(2), "") << where;
      EXPECT_TRUE(std::regex_match(terminal.rowText(3), std::regex(reportPattern("File not found")))) << where;
      EXPECT_EQ(terminal.rowText(5), "Hit any key to return to system") << where;
    }
    terminal.type("k");
    ASSERT_EQ(terminal.waitForExit(), 0) << where;
    EXPECT_EQ(terminal.columns(), columns) << terminal.dump();
  }
}

}  // namespace
}  // namespace talvo::e2e
