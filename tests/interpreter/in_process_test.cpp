// The interpreter run in the test's own process, for what a forked
// talvo-command cannot be brought to do on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/kit/interpreter_fixture.h"

namespace talvo::testkit {
namespace {

namespace fs = std::filesystem;

class InProcess : public InterpreterFixture {};

TEST_F(InProcess, CopyOntoAFullDiskSaysInsufficientDiskSpace) {
  drive_.write("big.txt", std::string(4096, 'x'));
  drive_.write("a.txt", "a\r\n");
  fileSizeLimit_ = 1024;
  InterpreterRun single = runBatchText("@copy big.txt out.txt\r\n");
  EXPECT_EQ(single.output, "Insufficient disk space\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(single.errorlevel, 1);
  // A joined copy stops at the first source that does not fit.
  InterpreterRun joined = runBatchText("@copy a.txt+big.txt joined.txt\r\n");
  EXPECT_EQ(joined.output, "Insufficient disk space\r\n");
  EXPECT_EQ(joined.errorlevel, 1);
  // What fits is copied as before.
  fileSizeLimit_.reset();
  EXPECT_EQ(runBatchText("@copy big.txt out.txt\r\n").output, "        1 file(s) copied\r\n");
  EXPECT_EQ(drive_.read("out.txt"), std::string(4096, 'x'));
}

TEST_F(InProcess, ProgramWithoutRoomToStartIsTooBigToFitInMemory) {
  drive_.write("prog.com", "#!/bin/sh\nexit 0\n");
  fs::permissions(drive_.path("prog.com"), fs::perms::owner_exec, fs::perm_options::add);
  // The interpreter holds all of memory: nothing is left for a program.
  InterpreterRun run = runBatchText("@prog\r\n");
  EXPECT_EQ(run.output, "Program too big to fit in memory\r\n");
  EXPECT_EQ(run.errorlevel, 126);
}

TEST_F(InProcess, RedirectionInsideTheTextStillReachesItsFile) {
  InterpreterRun run = runBatchText("@echo hidden >note.txt\r\n@echo shown\r\n");
  EXPECT_EQ(run.output, "shown\r\n");
  EXPECT_EQ(drive_.read("note.txt"), "hidden \r\n");
}

}  // namespace
}  // namespace talvo::testkit
