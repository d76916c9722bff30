#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_dos.h"
#include "tests/kit/temp_drive.h"

namespace talvo::testkit {

// What one run of the interpreter in process gave.
struct InterpreterRun {
  std::string output;  // every byte written to standard output
  int errorlevel = 0;
};

// The interpreter in this process, over the real platform on a temporary
// drive: batch text is given directly, and standard output (the descriptor
// itself, so that redirection inside the text still works) is captured for
// the length of the run. For what a forked talvo-command cannot be brought
// to do on demand; start-up and exit codes are the forking tests' part.
class InterpreterFixture : public ::testing::Test {
 protected:
  InterpreterFixture();

  // Runs the text as the batch file T.BAT run with these parameters.
  InterpreterRun runBatchText(std::string_view text, std::vector<std::string> parameters = {});

  // The platform's settings for each run (root, environment, memory); a test
  // may change them before it runs.
  platform::PosixDosSettings settings_;
  // While set, a file may grow to that many bytes in a run: a write beyond
  // ends short, as on a full disk (the host's file-size limit).
  std::optional<std::uint64_t> fileSizeLimit_;
  TempDrive drive_;
};

}  // namespace talvo::testkit
