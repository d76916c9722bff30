/*
 * Runs batch text through an Interpreter inside the test process and returns its output and
 * errorlevel. Each run builds a new platform object from settings_, points descriptor 1 at a
 * memory file and lowers the file-size limit if one is set. Both changes belong to the whole
 * process, so scoped objects undo them before the run returns.
 */
#include "tests/kit/interpreter_fixture.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "interpreter/batch_source.h"
#include "interpreter/interpreter.h"

namespace talvo::testkit {

namespace {

// Standard output on a memory file from construction to collect().
class CapturedOutput {
 public:
  CapturedOutput() {
    // Text that stdio still buffers from before the run would otherwise land in the capture.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    capture_ = ::memfd_create("talvo-output", MFD_CLOEXEC);
    if (saved_ < 0 || capture_ < 0 || ::dup2(capture_, STDOUT_FILENO) < 0)
      ADD_FAILURE() << "no capture of standard output";
  }
  ~CapturedOutput() {
    restore();
    if (capture_ >= 0) ::close(capture_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string collect() {
    restore();
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    off_t offset = 0;
    // Descriptor 1 shared this file's position, which the writes have moved to the end; pread with
    // its own offset starts at 0 regardless.
    while ((got = ::pread(capture_, buffer, sizeof buffer, offset)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return bytes;
  }

 private:
  // Called by collect() and again by the destructor; saved_ set to -1 makes the second call do
  // nothing.
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  int saved_ = -1;
  int capture_ = -1;
};

// The host's file-size limit lowered for a scope, then put back.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::optional<std::uint64_t> limit) {
    if (!limit || ::getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
    rlimit lowered = previous_;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again.
    lowered.rlim_cur = static_cast<rlim_t>(*limit);
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (!active_) ADD_FAILURE() << "the file-size limit cannot be set";
  }
  ~FileSizeLimit() {
    if (active_) ::setrlimit(RLIMIT_FSIZE, &previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  bool active_ = false;
};

}  // namespace

InterpreterFixture::InterpreterFixture() { settings_.root = drive_.root().string(); }

InterpreterRun InterpreterFixture::runBatchText(std::string_view text, std::vector<std::string> parameters) {
  auto dos = platform::makePosixDos(settings_);
  // A write past the file-size limit then fails with a short count instead
  // of ending this process.
  dos->installHandlers();
  // The name takes index 0, so the caller's first parameter is %1.
  parameters.insert(parameters.begin(), "T.BAT");
  InterpreterRun run;
  {
    // The inner scope ends the shell and lifts the limit before collect() reads the capture.
    CapturedOutput output;
    {
      FileSizeLimit limit(fileSizeLimit_);
      interpreter::Interpreter shell(*dos);
      run.errorlevel = shell.runBatch(std::make_unique<interpreter::TextBatchSource>(std::string(text)), parameters);
    }
    run.output = output.collect();
  }
  // Stays after the limit is lifted, so no write of the run meets it with the handlers gone.
  dos->restoreHandlers();
  return run;
}

}  // namespace talvo::testkit
