/*
 * Checks how a command line is handed to the DOS interpreter and how directories are made and
 * removed, with dos_ playing the system. A test scripts dos_ through hooks such as onExecute and
 * onResize, makes the call, then reads what dos_ recorded in starts and calls. Those records pile
 * up, so tests clear them before the part they judge. Failures do not come back as return values:
 * they end the run, and expectFatal compares the report.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/commands.h"
#include "services/console.h"
#include "tests/services/run_fixture.h"

namespace talvo::testkit {
namespace {

using namespace services;
using platform::CriticalCondition;
using platform::CriticalError;
using platform::DosError;
using platform::Failure;

class Commands : public RunFixture {
 protected:
  void SetUp() override {
    // Tests that keep this hook go on after runCommand returns, so a nonzero exit code of the
    // command does not end the run.
    dos_->onExecute = [](std::string_view, std::string_view) -> platform::Result<int> { return 3; };
    start();
  }
};

TEST_F(Commands, TailIsCountSlashCTextAndCarriageReturn) {
  struct Case {
    std::string command;
    std::string tail;
  };
  // The count byte leaves out itself and the carriage return: "mcscan.bat" has 10 characters, plus
  // 3 for "/C " gives 13, 0x0d. With 124 characters the count reaches 127, the largest that
  // passes. The first tail needs its explicit length, as a plain literal would end at the zero
  // byte.
  const Case cases[] = {
      {"", std::string("\0\r", 2)},
      {"mcscan.bat", "\x0d/C mcscan.bat\r"},
      {"del  a.zip ", "\x0e/C del  a.zip \r"},
      {std::string(124, 'x'), "\x7f/C " + std::string(124, 'x') + "\r"},
  };
  for (const auto& c : cases) {
    dos_->starts.clear();
    runCommand(c.command);
    ASSERT_EQ(dos_->starts.size(), 1u);
    EXPECT_EQ(dos_->starts[0].tail, c.tail);
  }
}

TEST_F(Commands, TooLongCommandEndsTheRunBeforeAnythingIsHandedOver) {
  clearScreen();
  printText("abc");
  dos_->calls.clear();
  const auto cursor = display_.cursor();
  // 125 characters and the 3 of "/C " make 128, one more than the tail takes.
  expectFatal(reportHead("Illegal function call"), [] { runCommand(std::string(125, 'x')); });
  EXPECT_TRUE(dos_->starts.empty());
  EXPECT_EQ(display_.cursor(), cursor);
}

TEST_F(Commands, InterpreterIsTheFirstExactComspecEntry) {
  struct Case {
    std::vector<std::string> environment;
    std::string program;
  };
  // The name must match in case and right up to the equals sign, so comspec, XCOMSPEC and a name
  // with a blank before the sign all lead to the fallback.
  const Case cases[] = {
      {{}, "\\COMMAND.COM"},
      {{"PATH=C:\\", "COMSPEC=C:\\TALVO-COMMAND"}, "C:\\TALVO-COMMAND"},
      {{"COMSPEC=first", "COMSPEC=second"}, "first"},
      {{"comspec=lower"}, "\\COMMAND.COM"},
      {{"XCOMSPEC=no", "COMSPEC =no"}, "\\COMMAND.COM"},
      {{"COMSPEC="}, ""},
  };
  for (const auto& c : cases) {
    // No new start() follows, so the environment has to be looked up at each command.
    dos_->fixedEnvironment = c.environment;
    dos_->starts.clear();
    runCommand("ver");
    ASSERT_EQ(dos_->starts.size(), 1u);
    EXPECT_EQ(dos_->starts[0].program, c.program);
  }
}

TEST_F(Commands, HandOverAndTakeBackInOrder) {
  auto s = settings("", {});
  s.breakChecking = true;
  dos_ = std::make_unique<ScriptedDos>(s);
  dos_->onExecute = [this](std::string_view, std::string_view) -> platform::Result<int> {
    EXPECT_TRUE(dos_->breakChecking());     // the command sees the system's own setting
    dos_->inner().setBreakChecking(false);  // and switches it off
    return 0;
  };
  start();
  const auto held = dos_->programParagraphs();
  dos_->calls.clear();
  runCommand("break off");
  // Taking back mirrors handing over: handlers, break setting, then memory. The block shrinks to
  // at most 0x2000 paragraphs, 128 KB at 16 bytes each; a smaller block keeps its size.
  const std::vector<std::string> expected{
      "resize " + std::to_string(std::min<std::uint32_t>(held, 0x2000)),
      "break on",
      "restoreHandlers",
      "execute",
      "installHandlers",
      "break off",
      "resize " + std::to_string(held),
  };
  EXPECT_EQ(dos_->calls, expected);
  // The setting the command left is the one put back at the end.
  dos_->calls.clear();
  EXPECT_EQ(ends([] { endRun(); }), 0);
  // A run that still held the value from before the command would end with "break on".
  EXPECT_EQ(dos_->calls.back(), "break off");
}

TEST_F(Commands, FailedStartsEndTheRunAfterTheMachineIsTakenBack) {
  struct Case {
    DosError code;
    std::string message;
  };
  const Case cases[] = {
      {DosError::NotEnoughMemory, "Out of memory"},
      {DosError::FileNotFound, "Illegal function call"},
      {DosError::PathNotFound, "Illegal function call"},
      {DosError::BadFormat, "Illegal function call"},
  };
  for (const auto& c : cases) {
    dos_->onExecute = [&](std::string_view, std::string_view) -> platform::Result<int> { return c.code; };
    dos_->calls.clear();
    expectFatal(reportHead(c.message), [] { runCommand("pktest.bat X"); });
    // The report follows the take-back: the handlers went back in before the end put the system's back.
    const auto install = std::find(dos_->calls.begin(), dos_->calls.end(), "installHandlers");
    // Searching from install on skips the restoreHandlers of the hand-over, which comes before it.
    const auto restore = std::find(install, dos_->calls.end(), "restoreHandlers");
    EXPECT_NE(install, dos_->calls.end());
    EXPECT_NE(restore, dos_->calls.end());
  }
}

TEST_F(Commands, MissingInterpreterIsIllegalFunctionCall) {
  dos_->onExecute = nullptr;
  dos_->fixedEnvironment = std::vector<std::string>{"COMSPEC=\\NO\\SUCH.EXE"};
  expectFatal(reportHead("Illegal function call"), [] { runCommand("ver"); });
}

TEST_F(Commands, MemoryTakeBackFailures) {
  struct Case {
    DosError first;
    std::optional<DosError> second;  // the request at the size the system offers
    std::string message;
  };
  // NotEnoughMemory gets a second try at a smaller size; the other two end the run at the first
  // answer, with texts that lack the usual report head.
  const Case cases[] = {
      {DosError::NotEnoughMemory, DosError::NotEnoughMemory, reportHead("Out of memory")},
      {DosError::ArenaTrashed, std::nullopt, "\r\nDOS memory-arena error\r\n"},
      {DosError::InvalidBlock, std::nullopt, "\r\nFar heap corrupt\r\n"},
  };
  for (const auto& c : cases) {
    int afterStart = 0;
    dos_->onResize = [&](std::uint32_t paragraphs) -> platform::Status {
      // Nothing has been started yet, so this is the shrink before the command and is let through;
      // counting begins with the take-back.
      if (dos_->starts.empty()) return dos_->inner().resizeProgramBlock(paragraphs);
      ++afterStart;
      if (afterStart == 1) return c.first;
      if (afterStart == 2 && c.second) return *c.second;
      return {};
    };
    dos_->starts.clear();
    expectFatal(c.message, [] { runCommand("ver"); });
    // The hook refers to afterStart and c, which go away with this pass of the loop.
    dos_->onResize = nullptr;
  }
  // When the system offers less, the program works on with what it gets.
  int afterStart = 0;
  dos_->onResize = [&](std::uint32_t paragraphs) -> platform::Status {
    if (dos_->starts.empty()) return dos_->inner().resizeProgramBlock(paragraphs);
    return ++afterStart == 1 ? platform::Status(DosError::NotEnoughMemory) : platform::Status();
  };
  dos_->starts.clear();
  runCommand("ver");
  EXPECT_EQ(afterStart, 2);
}

TEST_F(Commands, DirectoriesOnARealDrive) {
  makeDirectory("\\90210");
  EXPECT_TRUE(drive_.exists("90210"));
  expectFatal(reportHead("Path/File access error"), [] { makeDirectory("\\90210"); });
  drive_.write("90218", "a file of that name");
  expectFatal(reportHead("Path/File access error"), [] { makeDirectory("\\90218"); });
  expectFatal(reportHead("Path not found"), [] { makeDirectory("\\none\\90210"); });
  drive_.write("90210/left.txt", "x");
  expectFatal(reportHead("Path/File access error"), [] { removeDirectory("\\90210"); });
  // The file is deleted directly on the drive, since a directory that still holds something is
  // refused.
  std::filesystem::remove(drive_.path("90210/left.txt"));
  removeDirectory("\\90210");
  EXPECT_FALSE(drive_.exists("90210"));
  expectFatal(reportHead("Path not found"), [] { removeDirectory("\\90210"); });
}

TEST_F(Commands, DirectoryDeviceFailuresGoThroughTheCriticalTable) {
  dos_->onMakeDirectory = [](std::string_view) -> std::optional<Failure> {
    // The DOS code is the same in both hooks, so the message has to come from the condition
    // attached to it.
    return Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::WriteProtected}};
  };
  expectFatal(reportHead("Permission denied"), [] { makeDirectory("\\90210"); });
  dos_->onRemoveDirectory = [](std::string_view) -> std::optional<Failure> {
    return Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::DriveNotReady}};
  };
  expectFatal(reportHead("Disk not ready"), [] { removeDirectory("\\90210"); });
}

TEST_F(Commands, DirectoryNameGoesToTheSystemByteForByte) {
  std::string seen;
  dos_->onMakeDirectory = [&](std::string_view name) -> std::optional<Failure> {
    seen = name;
    return std::nullopt;
  };
  makeDirectory("sub dir\\");
  EXPECT_EQ(seen, "sub dir\\");
}

}  // namespace
}  // namespace talvo::testkit
