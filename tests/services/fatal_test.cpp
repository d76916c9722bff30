/*
 * Checks how a run ends: the text of its error reports, the key prompt, the closing of channels
 * and what is put back in the system. The TEST_F cases call start() to begin a run on ScriptedDos
 * and pass the code that ends it to ends(), which catches ProcessEnded and gives the exit code, 0
 * throughout. They then read the output, calls and keysRead that ScriptedDos recorded. Hooks that
 * spoil a write are set after the channel text is printed, so the failure falls in the closing
 * step.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "services/channels.h"
#include "services/console.h"
#include "services/fatal.h"
#include "services/run_state.h"
#include "tests/services/run_fixture.h"

namespace talvo::testkit {
namespace {

using namespace services;
using platform::CriticalCondition;
using platform::CriticalError;
using platform::DosError;

class Fatal : public RunFixture {};

// A default argument is evaluated at the call, so this gives the place of the caller. Calling
// current() in the body would give this one line to every caller.
std::source_location here(std::source_location where = std::source_location::current()) { return where; }

TEST(FatalReport, FullFormHasTheMessageTheNameAndTheLocation) {
  const auto report = fullReport(RunError::FileNotFound, here());
  // regex_match must fit the whole report, so nothing may follow the line end after the address.
  EXPECT_TRUE(std::regex_match(report, std::regex("\r\nFile not found in module TALVO    at address "
                                                  "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << report;
  EXPECT_EQ(shortReport(EnvironmentError::RequiresDos210), "\r\nRequires DOS 2.10 or later\r\n");
}

TEST(FatalReport, LocationIsTheSameForOnePlaceAndDiffersBetweenPlaces) {
  const auto first = here();
  const auto second = here();
  EXPECT_EQ(statementLocation(first), statementLocation(first));
  // In the address, substr(5) is the part after the colon, which must differ for two calls on
  // separate lines; substr(0, 4) is the part before it, which both places share.
  EXPECT_NE(statementLocation(first).substr(5), statementLocation(second).substr(5));
  EXPECT_EQ(statementLocation(first).substr(0, 4), statementLocation(second).substr(0, 4));
}

TEST(FatalReport, MessagesOfTheTable) {
  EXPECT_EQ(errorMessage(RunError::PathFileAccessError), "Path/File access error");
  EXPECT_EQ(errorMessage(RunError::DiskMediaError), "Disk-media error");
  EXPECT_EQ(errorMessage(RunError::DeviceIoError), "Device I/O error");
  EXPECT_EQ(errorMessage(EnvironmentError::MemoryArenaError), "DOS memory-arena error");
  EXPECT_EQ(errorMessage(EnvironmentError::FarHeapCorrupt), "Far heap corrupt");
}

TEST(FatalReport, CriticalErrorsInTheOrderOfTheTable) {
  struct Case {
    CriticalCondition condition;
    bool characterDevice;
    RunError expected;
  };
  // One condition can give two errors: DriveNotReady is DiskNotReady on a disk but DeviceTimeout
  // on a character device. WriteProtected gives PermissionDenied on both.
  const Case cases[] = {
      {CriticalCondition::SharingViolation, false, RunError::PermissionDenied},
      {CriticalCondition::WriteProtected, false, RunError::PermissionDenied},
      {CriticalCondition::WriteProtected, true, RunError::PermissionDenied},
      {CriticalCondition::UnknownUnit, true, RunError::DeviceUnavailable},
      {CriticalCondition::OutOfPaper, true, RunError::OutOfPaper},
      {CriticalCondition::WriteFault, false, RunError::DeviceFault},
      {CriticalCondition::DriveNotReady, false, RunError::DiskNotReady},
      {CriticalCondition::UnknownMedia, false, RunError::DiskMediaError},
      {CriticalCondition::CrcError, false, RunError::DeviceIoError},
      {CriticalCondition::GeneralFailure, false, RunError::DeviceIoError},
      {CriticalCondition::DriveNotReady, true, RunError::DeviceTimeout},
      {CriticalCondition::UnknownMedia, true, RunError::DeviceIoError},
      {CriticalCondition::ReadFault, true, RunError::DeviceIoError},
  };
  for (const auto& c : cases)
    EXPECT_EQ(criticalErrorNumber({c.condition, c.characterDevice}), c.expected)
        << static_cast<int>(c.condition) << (c.characterDevice ? " on a character device" : " on a disk");
}

TEST_F(Fatal, KeyPromptOnlyAfterAnOperationErrorWithBothStreamsTheConsole) {
  struct Case {
    bool input, output;
    bool environment;
    bool prompt;
  };
  const Case cases[] = {
      {true, true, false, true},
      {false, true, false, false},
      {true, false, false, false},
      {true, true, true, false},
  };
  const std::string prompt = "\r\nHit any key to return to system\r\n";
  for (const auto& c : cases) {
    dos_->inputConsole = c.input;
    dos_->outputConsole = c.output;
    // One platform object serves all the cases, so its records are cleared each time; otherwise
    // the key read in the first case would still be counted in the second.
    dos_->output.clear();
    dos_->keysRead = 0;
    start();
    EXPECT_EQ(ends([&] {
                if (c.environment)
                  fatalError(EnvironmentError::FarHeapCorrupt);
                else
                  fatalError(RunError::FileNotFound);
              }),
              0);
    EXPECT_EQ(dos_->output.ends_with(prompt), c.prompt) << dos_->output;
    EXPECT_EQ(dos_->keysRead, c.prompt ? 1 : 0);
  }
}

TEST_F(Fatal, PromptDiscardsTypeAheadBeforeItWaits) {
  start();
  dos_->calls.clear();
  EXPECT_EQ(ends([] { fatalError(RunError::DiskFull); }), 0);
  // Earlier keys are flushed before readKey, so they cannot answer the prompt. The handlers and
  // the break setting are put back after the key has been read.
  const std::vector<std::string> expected{"flushKeyboard", "readKey", "restoreHandlers", "break off"};
  EXPECT_EQ(dos_->calls, expected);
}

TEST_F(Fatal, NormalEndWritesNothingAndPutsTheSystemBack) {
  auto s = settings("", {});
  s.breakChecking = true;
  // start() hands *dos_ to the run, so the replacement must be in place before it. Break checking
  // begins on here, the run turns it off, and the end must turn it on again.
  dos_ = std::make_unique<ScriptedDos>(s);
  start();
  EXPECT_FALSE(dos_->breakChecking());
  dos_->calls.clear();
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_EQ(dos_->output, "");
  EXPECT_FALSE(lastError());
  const std::vector<std::string> expected{"restoreHandlers", "break on"};
  EXPECT_EQ(dos_->calls, expected);
}

TEST_F(Fatal, OldSystemsEndBeforeAnything) {
  dos_->fixedVersion = platform::DosVersion{1, 25};
  // Version 1.25 ends with no text at all, while 2.0 below gets the short report.
  EXPECT_EQ(ends([&] { start(); }), 0);
  EXPECT_EQ(dos_->output, "");
  EXPECT_TRUE(dos_->calls.empty());

  dos_->fixedVersion = platform::DosVersion{2, 0};
  EXPECT_EQ(ends([&] { start(); }), 0);
  EXPECT_EQ(dos_->output, "\r\nRequires DOS 2.10 or later\r\n");
  EXPECT_TRUE(dos_->calls.empty());  // no handlers, no Ctrl-Break change, no prompt

  dos_->fixedVersion = platform::DosVersion{2, 10};
  start();
  // Version 2.10 is accepted, so start() returns. The output was not cleared after the 2.0 case,
  // so the unchanged text shows that nothing was added.
  EXPECT_EQ(dos_->output, "\r\nRequires DOS 2.10 or later\r\n");
}

TEST_F(Fatal, StartUpMemoryFailures) {
  struct Case {
    std::uint32_t failingRequest;
    DosError code;
    std::string expectedStart;
    bool prompt;
  };
  // Start-up requests 0x1000 and 0x2000 paragraphs, which at 16 bytes each are 64 KiB and 128 KiB.
  // NotEnoughMemory gives a short report at the smaller size, but a full one with the key prompt
  // at the larger; the other two codes give the same short report at both.
  const Case cases[] = {
      {0x1000, DosError::NotEnoughMemory, "\r\nOut of memory\r\n", false},
      {0x1000, DosError::ArenaTrashed, "\r\nDOS memory-arena error\r\n", false},
      {0x1000, DosError::InvalidBlock, "\r\nFar heap corrupt\r\n", false},
      {0x2000, DosError::NotEnoughMemory, reportHead("Out of memory"), true},
      {0x2000, DosError::ArenaTrashed, "\r\nDOS memory-arena error\r\n", false},
      {0x2000, DosError::InvalidBlock, "\r\nFar heap corrupt\r\n", false},
  };
  for (const auto& c : cases) {
    dos_->output.clear();
    dos_->onResize = [&](std::uint32_t paragraphs) -> platform::Status {
      if (paragraphs == c.failingRequest) return c.code;
      return {};
    };
    EXPECT_EQ(ends([&] { start(); }), 0);
    EXPECT_TRUE(dos_->output.starts_with(c.expectedStart)) << dos_->output;
    EXPECT_EQ(dos_->output.find("Hit any key") != std::string::npos, c.prompt) << dos_->output;
  }
}

TEST_F(Fatal, FatalErrorDropsTheChannelSelection) {
  start();
  openChannel("log.txt", 3, ForAppend);
  selectChannel(3);
  // The text has no line end and channel 3 is still selected when the error comes. The file must
  // end up with exactly this text: the unfinished record is kept and the report goes elsewhere.
  printText("half a record");
  EXPECT_EQ(ends([] { fatalError(RunError::FileNotFound); }), 0);
  EXPECT_EQ(drive_.read("log.txt"), "half a record");
}

TEST_F(Fatal, FailuresWhileClosingAreEachReportedWithTheLocationWhereTheEndBegan) {
  start();
  openChannel("one.log", 3, ForAppend);
  openChannel("two.log", 4, ForAppend);
  selectChannel(3);
  printLine("for one");
  selectChannel(4);
  printLine("for two");
  // A successful write of zero bytes counts as a full disk. ScriptedDos handles standard output
  // before it asks this hook, so the reports are still recorded.
  dos_->onWrite = [](platform::FileHandle, std::span<const char>) -> std::optional<platform::Result<std::size_t>> {
    return platform::Result<std::size_t>(std::size_t{0});
  };
  const auto where = here();
  EXPECT_EQ(ends([&] { fatalError(RunError::PathFileAccessError, where); }), 0);
  const auto location = statementLocation(where);
  // The original error comes first, then one Disk full for each of the two open channels, all with
  // the location given to fatalError. The prompt appears once, after the last report.
  const std::string expected = reportHead("Path/File access error") + location + "\r\n" + reportHead("Disk full") +
                               location + "\r\n" + reportHead("Disk full") + location + "\r\n" +
                               "\r\nHit any key to return to system\r\n";
  EXPECT_EQ(dos_->output, expected);
  EXPECT_TRUE(std::holds_alternative<RunError>(*lastError()));
}

TEST_F(Fatal, FailureWhileClosingAfterAMemoryErrorHasTheLocationOfTheFailedRequest) {
  start();
  openChannel("talvo-sy.log", 3, ForAppend);
  selectChannel(3);
  printLine("record");
  dos_->onWrite = [](platform::FileHandle, std::span<const char>) -> std::optional<platform::Result<std::size_t>> {
    return platform::Result<std::size_t>(std::size_t{0});
  };
  const auto where = here();
  // The arena error's own report shows no address, yet the location passed here is kept for the
  // Disk full report that follows.
  EXPECT_EQ(ends([&] { memoryRequestFailed(DosError::ArenaTrashed, where); }), 0);
  EXPECT_TRUE(dos_->output.starts_with("\r\nDOS memory-arena error\r\n" + reportHead("Disk full") +
                                       statementLocation(where) + "\r\n"))
      << dos_->output;
}

TEST_F(Fatal, DiskFullAtTheNormalEndIsReportedWithTheEndRunLocation) {
  start();
  openChannel("talvo-sy.log", 3, ForAppend);
  selectChannel(3);
  printLine("record");
  // Writing to inner() goes beneath the wrapper and so does not come back into this hook. Of
  // "record" just "rec" is stored, and the short count is reported as Disk full.
  dos_->onWrite = [this](platform::FileHandle file,
                         std::span<const char> bytes) -> std::optional<platform::Result<std::size_t>> {
    // The disk takes three bytes.
    return dos_->inner().write(file, bytes.first(3));
  };
  const auto where = here();
  EXPECT_EQ(ends([&] { endRun(where); }), 0);
  // An end without an error of its own still gets a full report and the key prompt when closing
  // fails.
  EXPECT_EQ(dos_->output,
            reportHead("Disk full") + statementLocation(where) + "\r\n\r\nHit any key to return to system\r\n");
  EXPECT_EQ(drive_.read("talvo-sy.log"), "rec");
}

TEST_F(Fatal, EndOfRunListRunsInOrderAtEveryEnd) {
  // The lambdas below capture nothing, and a static pointer can be used without a capture. It must
  // be set before the end of the run calls them.
  static std::vector<int>* order;
  std::vector<int> seen;
  order = &seen;
  start();
  addEndAction([] { order->push_back(1); });
  addEndAction([] { order->push_back(2); });
  EXPECT_EQ(ends([] { endRun(); }), 0);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Text, JoinAssignAndCompare) {
  EXPECT_EQ(joinText("PKTEST.BAT ", "A.ZIP"), "PKTEST.BAT A.ZIP");
  Text variable = "old";
  assignText(variable, "new");
  EXPECT_EQ(variable, "new");
  EXPECT_EQ(compareText("Virus Scan", "Virus Scan"), 0);
  EXPECT_NE(compareText("Virus Scan", "virus scan"), 0);
  EXPECT_NE(compareText("Virus Scan", "Virus Scan "), 0);
  EXPECT_LT(compareText("a", "ab"), 0);
  // 0xE9 is 233 and 'z' is 122; as a signed char the first would be -23 and sort below.
  EXPECT_GT(compareText("\xe9", "z"), 0);  // bytes compare unsigned
  EXPECT_EQ(joinText(std::string(32767, 'a'), "").size(), 32767u);
}

TEST_F(Fatal, JoinLongerThanATextEndsTheRun) {
  start();
  // 32767 + 1 = 32768 characters is one past the longest text. The join ends the run itself, so
  // its caller gets no result to check.
  EXPECT_EQ(ends([] { (void)joinText(std::string(32767, 'a'), "b"); }), 0);
  EXPECT_TRUE(dos_->output.starts_with(reportHead("Illegal function call")));
}

}  // namespace
}  // namespace talvo::testkit
