// The result log on the real disk: appended records, the end-of-file mark,
// runs that end fatally, a full disk and a log that may not be written.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;
using testkit::StandardOutput;

const std::string kNoNameRecord = std::string(kStamp) + " Failed Check  No File Name Entered!";

TEST(ResultLog, EachRunAppendsItsRecord) {
  TalvoDrive drive;
  drive.runToFile(std::nullopt);
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {kNoNameRecord}));
  drive.runToFile(std::nullopt);
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {kNoNameRecord, kNoNameRecord}));
}

TEST(ResultLog, RecordOverwritesTheEndOfFileMark) {
  TalvoDrive drive;
  drive.write("talvo-sy.log", "old line\r\n\x1A");
  drive.runToFile(std::nullopt);
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {"old line", kNoNameRecord}));
}

TEST(ResultLog, FatalEndLeavesTheLogAsItWas) {
  const std::string before = std::string("earlier record\r\n\x1A tail", 22);
  for (bool hadLog : {true, false}) {
    TalvoDrive drive;
    drive.installTools();
    std::filesystem::remove(drive.path("pktest.bat"));
    if (hadLog) drive.write("talvo-sy.log", before);
    drive.runToFile("foo.zip");
    EXPECT_EQ(visible(drive.read("talvo-sy.log")), hadLog ? visible(before) : "") << hadLog;
  }
}

// The disk fills while the records are written at the end: the report names
// the place of the end, the bytes the disk took stay, and the program is not
// killed by the file-size limit.
TEST(ResultLog, FullDiskAtTheEnd) {
  const std::string old = "an older line of the log, 40 bytes long\n";
  ASSERT_EQ(old.size(), 40u);
  auto run = [&](bool passes, std::string& log) {
    TalvoDrive drive;
    drive.installTools();
    drive.write("foo.zip", "PK");
    drive.write("talvo-sy.log", old);
    drive.runUnder({"/usr/bin/prlimit", "--fsize=60", "--"});
    PtyTerminal terminal(drive.launch(passes ? std::optional<std::string>("foo.zip") : std::nullopt,
                                      StandardOutput::Pipe));
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.dump();
    log = drive.read("talvo-sy.log");
    return terminal.output();
  };
  std::string failedLog, passedLog;
  std::string failed = run(false, failedLog);
  std::string passed = run(true, passedLog);

  EXPECT_TRUE(linesMatch(failed, {std::string(kBannerPattern), "That is an ivalid file name!",
                                  std::string(kStamp) + " Fail Check  No File Name Entered!", "",
                                  reportPattern("Disk full")}));
  for (const std::string& log : {failedLog, passedLog}) {
    ASSERT_EQ(log.size(), 60u) << visible(log);
    EXPECT_EQ(log.substr(0, 40), old);
    EXPECT_TRUE(std::regex_match(log.substr(40), std::regex(std::string(kStamp) + " "))) << visible(log);
  }
  std::string atFailureEnd = locationIn(failed, "Disk full");
  std::string atPassEnd = locationIn(passed, "Disk full");
  ASSERT_FALSE(atFailureEnd.empty());
  ASSERT_FALSE(atPassEnd.empty()) << visible(passed);
  EXPECT_NE(atFailureEnd.substr(5), atPassEnd.substr(5));
}

TEST(ResultLog, FullDiskOnTheConsoleAsksForAKey) {
  TalvoDrive drive;
  drive.write("talvo-sy.log", std::string(50, 'x'));
  drive.runUnder({"/usr/bin/prlimit", "--fsize=50", "--"});
  PtyTerminal terminal(drive.launch(std::nullopt));
  ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << terminal.dump();
  EXPECT_EQ(terminal.rowText(4), "");
  EXPECT_TRUE(std::regex_match(terminal.rowText(5), std::regex(reportPattern("Disk full")))) << terminal.dump();
  EXPECT_EQ(terminal.rowText(6), "");
  EXPECT_EQ(terminal.rowText(7), "Hit any key to return to system");
  // A key typed before the wait begins is discarded: type it once the program waits.
  ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << terminal.dump();
  terminal.type(" ");
  EXPECT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(drive.read("talvo-sy.log"), std::string(50, 'x'));
}

// A read-only log (the owner-write bit off) stops the run before anything is
// shown, also for root, and the log is left alone.
TEST(ResultLog, ReadOnlyLogStopsAtOnce) {
  TalvoDrive drive;
  drive.installTools();
  drive.write("talvo-sy.log", "kept\r\n");
  std::filesystem::permissions(drive.path("talvo-sy.log"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_TRUE(linesMatch(drive.runToFile("foo.zip"), {"", reportPattern("Path/File access error")}));

  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << terminal.dump();
  EXPECT_EQ(terminal.rowText(1), "");
  EXPECT_TRUE(std::regex_match(terminal.rowText(2), std::regex(reportPattern("Path/File access error"))))
      << terminal.dump();
  ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << terminal.dump();
  terminal.type("k");
  EXPECT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(drive.read("talvo-sy.log"), "kept\r\n");
  EXPECT_FALSE(drive.exists("90210"));
}

}  // namespace
}  // namespace talvo::e2e
