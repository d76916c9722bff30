// Runs arbitrary bytes as a batch file on a platform that holds no files and
// starts nothing, so that every built-in, condition, loop and jump is taken
// through its failure paths without touching the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/batch_source.h"
#include "interpreter/interpreter.h"
#include "platform/dos.h"

namespace {

using namespace talvo::platform;  // a fuzz target only

// A drive with nothing on it: every name is missing, output is dropped and
// input is at its end.
class EmptyDos : public Dos {
 public:
  DosVersion version() override { return {5, 0}; }
  // A DOS command tail ends with a carriage return, so this one is a tail without arguments.
  std::string commandTail() override { return "\r"; }
  std::vector<std::string> environment() override { return {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}; }
  // Date and time are fixed, so that an input gives the same run each time it is replayed.
  DosDate date() override { return {1992, 1, 1}; }
  DosTime time() override { return {0, 0, 0, 0}; }
  // The one setting that is kept: a batch file that changes it reads its own value back, and the
  // next input starts again from false with a new EmptyDos.
  bool breakChecking() override { return breakOn_; }
  void setBreakChecking(bool on) override { breakOn_ = on; }
  void installHandlers() override {}
  void restoreHandlers() override {}
  // Sizes are in paragraphs of 16 bytes: 0x1000 is 64 KiB, and the 0x9000 below is 576 KiB.
  std::uint32_t programParagraphs() override { return 0x1000; }
  std::uint32_t largestFreeBlock() override { return 0x9000; }
  Status resizeProgramBlock(std::uint32_t) override { return {}; }
  bool isConsole(FileHandle) override { return false; }
  void flushKeyboard() override {}
  // Returns at once, so that PAUSE, which ignores the key, cannot hold up a run.
  int readKey() override { return -1; }
  Result<FileHandle> open(std::string_view, OpenAccess) override { return DosError::FileNotFound; }
  Result<FileHandle> create(std::string_view, std::uint8_t) override { return DosError::AccessDenied; }
  // A successful read of zero bytes means end of file; a loop that reads until then stops at its
  // first call.
  Result<std::size_t> read(FileHandle, std::span<char>) override { return std::size_t{0}; }
  // Reports the full count, since a smaller one would read as a full disk.
  Result<std::size_t> write(FileHandle, std::span<const char> bytes) override { return bytes.size(); }
  Result<std::uint64_t> seek(FileHandle, std::int64_t, SeekOrigin) override { return std::uint64_t{0}; }
  Status close(FileHandle) override { return {}; }
  // The copy is the same handle; as close does nothing, closing one leaves the other usable.
  Result<FileHandle> duplicate(FileHandle file) override { return file; }
  Status forceDuplicate(FileHandle, FileHandle) override { return {}; }
  char currentDrive() override { return 'C'; }
  Result<std::string> currentDirectory() override { return std::string(); }
  Status changeDirectory(std::string_view) override { return DosError::PathNotFound; }
  Status makeDirectory(std::string_view) override { return DosError::AccessDenied; }
  Status removeDirectory(std::string_view) override { return DosError::PathNotFound; }
  Status deleteFile(std::string_view) override { return DosError::FileNotFound; }
  Status rename(std::string_view, std::string_view) override { return DosError::FileNotFound; }
  Result<std::uint8_t> attributes(std::string_view) override { return DosError::FileNotFound; }
  Status setAttributes(std::string_view, std::uint8_t) override { return DosError::FileNotFound; }
  Result<std::vector<DirEntry>> findFiles(std::string_view) override { return DosError::NoMoreFiles; }
  Result<std::string> hostPath(std::string_view) override { return DosError::PathNotFound; }
  Result<int> execute(std::string_view, std::string_view, std::span<const std::string>) override {
    return DosError::FileNotFound;
  }
  Result<std::string> findHostProgram(std::string_view) override { return DosError::FileNotFound; }
  Result<int> executeHost(std::string_view, std::span<const std::string>, std::span<const std::string>,
                          std::optional<std::chrono::milliseconds>) override {
    return DosError::FileNotFound;
  }
  // It may not return, and ending the process quietly would hide the input; abort makes the fuzzer
  // report it.
  [[noreturn]] void exitProcess(int) override { std::abort(); }

 private:
  bool breakOn_ = false;
};

// Ends a batch file after a fixed number of lines, so that a GOTO loop ends.
class BoundedSource : public talvo::interpreter::BatchSource {
 public:
  explicit BoundedSource(std::string text) : inner_(std::move(text)) {}
  talvo::interpreter::SourceLine nextLine() override {
    // Calls 1 to 2000 pass through; from call 2001 the answer is the empty SourceLine that
    // TextBatchSource also gives at its end.
    if (++lines_ > 2000) return {};
    return inner_.nextLine();
  }
  // The count is not reset here, or a loop would never end: four lines read over and over stop
  // after 500 passes.
  void rewind() override { inner_.rewind(); }

 private:
  talvo::interpreter::TextBatchSource inner_;
  int lines_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Declared before the interpreter that uses it, and so destroyed after it.
  EmptyDos dos;
  talvo::interpreter::Interpreter interpreter(dos);
  // Built with its length, because the input has no closing NUL and may hold NUL bytes.
  std::string text(reinterpret_cast<const char*>(data), size);
  // Some parameters hold "%", ">" and "|" themselves, so that substituted text can look like
  // further syntax.
  int level =
      interpreter.runBatch(std::make_unique<BoundedSource>(text), {"T.BAT", "FOO.ZIP", "%1", "a>b|c", "%PATH%"});
  // A DOS exit code is one byte, so a level outside 0 to 255 counts as a failure.
  if (level < 0 || level > 255) std::abort();
  return 0;
}
