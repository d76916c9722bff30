#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_dos.h"
#include "services/fatal.h"
#include "services/run_state.h"
#include "tests/kit/temp_drive.h"
#include "tests/kit/wrapped_dos.h"
#include "tests/services/test_display.h"

namespace talvo::testkit {

// The real platform on a temporary drive, with the console flags, the clock,
// standard output and the keyboard under the test's control, and any call a
// test wants to fail replaced through one of the hooks.
class ScriptedDos : public WrappedDos {
 public:
  explicit ScriptedDos(platform::PosixDosSettings settings) : WrappedDos(platform::makePosixDos(std::move(settings))) {}

  bool inputConsole = true;
  bool outputConsole = true;
  std::string output;    // every byte written to standard output
  int outputWrites = 0;  // and in how many calls
  int flushes = 0;
  int keysRead = 0;
  std::optional<platform::DosVersion> fixedVersion;
  std::optional<platform::DosDate> fixedDate;
  std::optional<platform::DosTime> fixedTime;
  std::optional<std::vector<std::string>> fixedEnvironment;
  struct Start {
    std::string program;
    std::string tail;
  };
  std::vector<Start> starts;
  // Hooks: when set, they answer instead of the real platform.
  std::function<platform::Result<int>(std::string_view program, std::string_view tail)> onExecute;
  std::function<platform::Status(std::uint32_t paragraphs)> onResize;
  std::function<std::optional<platform::Failure>(std::string_view name, platform::OpenAccess access)> onOpen;
  std::function<std::optional<platform::Failure>(std::string_view name)> onCreate;
  std::function<std::optional<platform::Result<std::size_t>>(platform::FileHandle file, std::span<const char> bytes)>
      onWrite;
  std::function<std::optional<platform::Failure>(platform::FileHandle file)> onClose;
  std::function<std::optional<platform::Failure>(std::string_view name)> onMakeDirectory;
  std::function<std::optional<platform::Failure>(std::string_view name)> onRemoveDirectory;
  std::vector<std::string> calls;  // a log of the hand-over calls, in order

  platform::DosVersion version() override { return fixedVersion.value_or(inner().version()); }
  std::vector<std::string> environment() override { return fixedEnvironment.value_or(inner().environment()); }
  platform::DosDate date() override { return fixedDate.value_or(inner().date()); }
  platform::DosTime time() override { return fixedTime.value_or(inner().time()); }
  bool isConsole(platform::FileHandle handle) override {
    return handle == platform::kStandardInput ? inputConsole : outputConsole;
  }
  void flushKeyboard() override {
    ++flushes;
    calls.push_back("flushKeyboard");
  }
  int readKey() override {
    ++keysRead;
    calls.push_back("readKey");
    return 'x';
  }
  void setBreakChecking(bool on) override {
    calls.push_back(on ? "break on" : "break off");
    WrappedDos::setBreakChecking(on);
  }
  void installHandlers() override {
    calls.push_back("installHandlers");
    WrappedDos::installHandlers();
  }
  void restoreHandlers() override {
    calls.push_back("restoreHandlers");
    WrappedDos::restoreHandlers();
  }
  platform::Status resizeProgramBlock(std::uint32_t paragraphs) override {
    calls.push_back("resize " + std::to_string(paragraphs));
    if (onResize) return onResize(paragraphs);
    return WrappedDos::resizeProgramBlock(paragraphs);
  }
  platform::Result<platform::FileHandle> open(std::string_view name, platform::OpenAccess access) override {
    if (onOpen)
      if (auto failure = onOpen(name, access)) return *failure;
    return WrappedDos::open(name, access);
  }
  platform::Result<platform::FileHandle> create(std::string_view name, std::uint8_t attributes) override {
    if (onCreate)
      if (auto failure = onCreate(name)) return *failure;
    return WrappedDos::create(name, attributes);
  }
  platform::Result<std::size_t> write(platform::FileHandle file, std::span<const char> bytes) override {
    if (file == platform::kStandardOutput) {
      output.append(bytes.data(), bytes.size());
      ++outputWrites;
      return bytes.size();
    }
    if (onWrite)
      if (auto result = onWrite(file, bytes)) return *result;
    return WrappedDos::write(file, bytes);
  }
  platform::Status close(platform::FileHandle file) override {
    if (onClose)
      if (auto failure = onClose(file)) {
        (void)WrappedDos::close(file);
        return *failure;
      }
    return WrappedDos::close(file);
  }
  platform::Status makeDirectory(std::string_view name) override {
    if (onMakeDirectory)
      if (auto failure = onMakeDirectory(name)) return *failure;
    return WrappedDos::makeDirectory(name);
  }
  platform::Status removeDirectory(std::string_view name) override {
    if (onRemoveDirectory)
      if (auto failure = onRemoveDirectory(name)) return *failure;
    return WrappedDos::removeDirectory(name);
  }
  platform::Result<int> execute(std::string_view program, std::string_view tail,
                                std::span<const std::string> environment) override {
    calls.push_back("execute");
    starts.push_back({std::string(program), std::string(tail)});
    if (onExecute) return onExecute(program, tail);
    return WrappedDos::execute(program, tail, environment);
  }
};

// A temporary drive, the scripted platform on it and a test display. The run
// is started by start(); a test runs the code that ends the run in ends().
class RunFixture : public ::testing::Test {
 protected:
  explicit RunFixture(std::string tail = "", std::vector<std::string> environment = {})
      : dos_(std::make_unique<ScriptedDos>(settings(std::move(tail), std::move(environment)))) {}

  platform::PosixDosSettings settings(std::string tail, std::vector<std::string> environment) {
    platform::PosixDosSettings s;
    s.root = drive_.root().string();
    s.tail = std::move(tail);
    s.environment = std::move(environment);
    return s;
  }

  void start() { services::startRun(*dos_, display_); }

  // Runs code that must end the run; gives the exit code.
  template <class Body>
  int ends(Body body) {
    try {
      body();
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }

  // Runs code that must end the run with a report that begins with this
  // text (a short report whole, or reportHead of a full one's message), then
  // starts a fresh run for what the test does next.
  void expectFatal(std::string_view reportStart, const std::function<void()>& body) {
    dos_->output.clear();
    EXPECT_EQ(ends(body), 0);
    EXPECT_TRUE(dos_->output.starts_with(reportStart)) << "wanted " << reportStart << ", got " << dos_->output;
    start();
  }

  // The line a full report of this message shows, without its location.
  static std::string reportHead(std::string_view message) {
    return "\r\n" + std::string(message) + " in module TALVO    at address ";
  }

  TempDrive drive_;
  std::unique_ptr<ScriptedDos> dos_;
  TestDisplay display_;
};

}  // namespace talvo::testkit
