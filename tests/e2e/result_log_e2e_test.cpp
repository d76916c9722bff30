// The result log on the real disk: appended records, the end-of-file mark,
// runs that end fatally, a full disk and a log that may not be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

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
    PtyTerminal terminal(
        drive.launch(passes ? std::optional<std::string>("foo.zip") : std::nullopt, StandardOutput::Pipe));
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.dump();
    log = drive.read("talvo-sy.log");
    return terminal.output();
  };
  std::string failedLog, passedLog;
  std::string failed = run(false, failedLog);
  std::string passed = run(true, passedLog);

  EXPECT_TRUE(
      linesMatch(failed, {std::string(kBannerPattern), "That is an ivalid file name!",
                          std::string(kStamp) + " Fail Check  No File Name Entered!", "", reportPattern("Disk full")}));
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

const std::string kPassRecord = std::string(kStamp) + " FOO\\.ZIP Has Passes Inspection\\.\\.\\.";

// The records are placed when they are written: a line that a command
// added to the log during the run stays in front of them.
TEST(ResultLog, LineAddedByACommandDuringTheRunStays) {
  TalvoDrive drive;
  Tools tools;
  tools.mcscan = "@ECHO OFF\nECHO added by the scan>>TALVO-SY.LOG\nECHO 0 >temp.fi1\n";
  drive.installTools(tools);
  drive.write("talvo-sy.log", "earlier\r\n\x1A");
  drive.runToFile("foo.zip");
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {"earlier", "\x1A?added by the scan", kPassRecord}));
}

// A umask that takes the owner's write bit away does not make the new log
// read-only, which would stop every later run.
TEST(ResultLog, NewLogIsWritableWhateverTheUmask) {
  TalvoDrive drive;
  drive.installTools();
  drive.runUnder({"/bin/sh", "-c", "umask 0222; exec \"$0\" \"$@\""});
  drive.runToFile("foo.zip");
  drive.runToFile("foo.zip");
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {kPassRecord, kPassRecord}));
}

// Runs on one drive take turns: each of many started at once gets its
// verdict and its record, none stops for the other's work directory.
TEST(ResultLog, OverlappingRunsOnOneDriveTakeTurns) {
  TalvoDrive drive;
  Tools tools;
  tools.pktest = "@ECHO OFF\nsleep 0.02\nECHO 0 >temp.fil\n";
  drive.installTools(tools);
  constexpr int kRuns = 12;
  std::vector<std::unique_ptr<PtyTerminal>> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::make_unique<PtyTerminal>(drive.launch("foo.zip", StandardOutput::File)));
  for (auto& run : runs) {
    EXPECT_EQ(run->waitForExit(), 0);
    EXPECT_NE(run->output().find("FOO.ZIP Has passed inspection..."), std::string::npos) << visible(run->output());
  }
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), std::vector<std::string>(kRuns, kPassRecord)));
}

// A caller that holds the drive itself hands its descriptor down and is not
// waited for; one that does not is waited for, and nothing shows meanwhile.
TEST(ResultLog, HeldDriveIsWaitedForUnlessHandedDown) {
  TalvoDrive drive;
  drive.installTools();
  // Only the run it is handed down to inherits the held descriptor.
  int held = ::open(drive.drive().root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  PtyTerminal waiting(drive.launch("foo.zip"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(waiting.running());
  EXPECT_EQ(waiting.rowText(1), "") << waiting.dump();
  EXPECT_FALSE(drive.exists("talvo-sy.log"));

  drive.addEnvironment("TALVO_DRIVE_LOCK_FD=" + std::to_string(held));
  ::fcntl(held, F_SETFD, 0);
  drive.runToFile("foo.zip");
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {kPassRecord}));
  EXPECT_TRUE(waiting.running());
  ::close(held);
  EXPECT_EQ(waiting.waitForExit(), 0) << waiting.dump();
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {kPassRecord, kPassRecord}));
}

}  // namespace
}  // namespace talvo::e2e
