// The fatal error report, the key prompt after it, and the statement location.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;
using testkit::StandardInput;
using testkit::StandardOutput;

TEST(FatalError, ReportAndKeyPromptOnTheConsole) {
  TalvoDrive drive;
  Tools tools;
  drive.installTools(tools);
  std::filesystem::remove(drive.path("pktest.bat"));
  PtyTerminal terminal(drive.launch("foo.zip"));
  // A key typed before the prompt is there must not answer it.
  terminal.type("x");
  ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << terminal.dump();
  ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << "ended without a key\n" << terminal.dump();

  EXPECT_TRUE(std::regex_match(terminal.rowText(1), std::regex("Talvo\\.Exe v1\\.00.*")));
  EXPECT_EQ(terminal.rowText(2), "");
  EXPECT_TRUE(std::regex_match(terminal.rowText(3), std::regex(reportPattern("File not found")))) << terminal.dump();
  EXPECT_EQ(terminal.rowText(4), "");
  EXPECT_EQ(terminal.rowText(5), "Hit any key to return to system");
  // The cursor stays hidden while the key is awaited.
  EXPECT_FALSE(terminal.cursor().visible);

  terminal.type("y");
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  // The key is not shown; the prompt's line end and the shown cursor follow.
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(terminal.rowText(row), "") << terminal.dump();
  EXPECT_EQ(terminal.rowText(5), "Hit any key to return to system");
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{6, 1, true})) << terminal.dump();
  EXPECT_EQ(drive.read("talvo-sy.log"), "");
}

TEST(FatalError, NoPromptWhenInputIsNotTheConsole) {
  TalvoDrive drive;
  drive.installTools();
  std::filesystem::remove(drive.path("pktest.bat"));
  testkit::Launch launch = drive.launch("foo.zip");
  launch.input = StandardInput::Null;
  PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(std::regex_match(terminal.rowText(3), std::regex(reportPattern("File not found")))) << terminal.dump();
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(terminal.rowText(row), "") << terminal.dump();
}

TEST(FatalError, RedirectedReportHasNoPrompt) {
  TalvoDrive drive;
  drive.installTools();
  std::filesystem::remove(drive.path("pktest.bat"));
  EXPECT_TRUE(
      linesMatch(drive.runToFile("foo.zip"), {std::string(kBannerPattern), "", reportPattern("File not found")}));
}

// The second value of the location names the place of the failing call.
TEST(FatalError, LocationNamesThePlace) {
  auto locationOfMissing = [](const char* file) {
    TalvoDrive drive;
    drive.installTools();
    std::filesystem::remove(drive.path(file));
    return locationIn(drive.runToFile("foo.zip"), "File not found");
  };
  std::string pktest = locationOfMissing("pktest.bat");
  std::string again = locationOfMissing("pktest.bat");
  std::string mcscan = locationOfMissing("mcscan.bat");
  std::string pkunzipb = locationOfMissing("pkunzipb.bat");
  ASSERT_FALSE(pktest.empty());
  ASSERT_FALSE(again.empty());
  ASSERT_FALSE(mcscan.empty());
  ASSERT_FALSE(pkunzipb.empty());
  EXPECT_EQ(pktest.substr(5), again.substr(5));
  EXPECT_NE(pktest.substr(5), mcscan.substr(5));
  EXPECT_NE(pktest.substr(5), pkunzipb.substr(5));
  EXPECT_NE(mcscan.substr(5), pkunzipb.substr(5));
}

}  // namespace
}  // namespace talvo::e2e
