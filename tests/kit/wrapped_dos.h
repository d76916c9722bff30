/*
 * Puts a layer between a test and a platform::Dos object that it owns. Each call goes to the inner
 * object with its arguments and result unchanged, except exitProcess, which throws the exit code
 * as a ProcessEnded. A test derives from WrappedDos and overrides single methods, and the rest
 * keep the inner object's behaviour. The layer keeps no state but the inner pointer, so it adds no
 * order of calls of its own.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/dos.h"

namespace talvo::testkit {

// Thrown where the program would end its process, so that a test sees the exit code.
struct ProcessEnded {
  // The value given to exitProcess, unchanged. The struct has no base class, so a handler for
  // std::exception does not catch it; a test must catch ProcessEnded itself.
  int code;
};

// A platform that forwards every call to a real one; a test overrides the
// call it wants to fail. Ending the process throws ProcessEnded.
class WrappedDos : public platform::Dos {
 public:
  // Takes ownership. The pointer must not be null, since the forwarding methods dereference it
  // without a check.
  explicit WrappedDos(std::unique_ptr<platform::Dos> inner) : inner_(std::move(inner)) {}
  // Calls made through this reference go past the overrides of a derived class, so a test can
  // reach the real behaviour while the wrapper fails the same call. The reference is valid only as
  // long as the wrapper lives.
  platform::Dos& inner() { return *inner_; }

  platform::DosVersion version() override { return inner_->version(); }
  std::string commandTail() override { return inner_->commandTail(); }
  std::vector<std::string> environment() override { return inner_->environment(); }
  platform::DosDate date() override { return inner_->date(); }
  platform::DosTime time() override { return inner_->time(); }
  bool breakChecking() override { return inner_->breakChecking(); }
  void setBreakChecking(bool on) override { inner_->setBreakChecking(on); }
  void installHandlers() override { inner_->installHandlers(); }
  void restoreHandlers() override { inner_->restoreHandlers(); }
  std::uint32_t programParagraphs() override { return inner_->programParagraphs(); }
  std::uint32_t largestFreeBlock() override { return inner_->largestFreeBlock(); }
  // The inner status comes back as it is. An override that returns a failure without calling the
  // inner method leaves the inner object untouched.
  platform::Status resizeProgramBlock(std::uint32_t paragraphs) override {
    return inner_->resizeProgramBlock(paragraphs);
  }
  bool isConsole(platform::FileHandle handle) override { return inner_->isConsole(handle); }
  void flushKeyboard() override { inner_->flushKeyboard(); }
  int readKey() override { return inner_->readKey(); }
  // The handle is the inner object's own, with no translation, so it works both on the wrapper and
  // on inner().
  platform::Result<platform::FileHandle> open(std::string_view name, platform::OpenAccess access) override {
    return inner_->open(name, access);
  }
  platform::Result<platform::FileHandle> create(std::string_view name, std::uint8_t attributes) override {
    return inner_->create(name, attributes);
  }
  // The inner object fills the caller's buffer directly. An override can force a short read by
  // passing on only the first part of the span.
  platform::Result<std::size_t> read(platform::FileHandle file, std::span<char> buffer) override {
    return inner_->read(file, buffer);
  }
  platform::Result<std::size_t> write(platform::FileHandle file, std::span<const char> bytes) override {
    return inner_->write(file, bytes);
  }
  platform::Result<std::uint64_t> seek(platform::FileHandle file, std::int64_t offset,
                                       platform::SeekOrigin origin) override {
    return inner_->seek(file, offset, origin);
  }
  platform::Status close(platform::FileHandle file) override { return inner_->close(file); }
  platform::Result<platform::FileHandle> duplicate(platform::FileHandle file) override {
    return inner_->duplicate(file);
  }
  platform::Status forceDuplicate(platform::FileHandle file, platform::FileHandle target) override {
    return inner_->forceDuplicate(file, target);
  }
  char currentDrive() override { return inner_->currentDrive(); }
  platform::Result<std::string> currentDirectory() override { return inner_->currentDirectory(); }
  platform::Status changeDirectory(std::string_view name) override { return inner_->changeDirectory(name); }
  platform::Status makeDirectory(std::string_view name) override { return inner_->makeDirectory(name); }
  platform::Status removeDirectory(std::string_view name) override { return inner_->removeDirectory(name); }
  platform::Status deleteFile(std::string_view name) override { return inner_->deleteFile(name); }
  platform::Status rename(std::string_view from, std::string_view to) override { return inner_->rename(from, to); }
  platform::Result<std::uint8_t> attributes(std::string_view name) override { return inner_->attributes(name); }
  platform::Status setAttributes(std::string_view name, std::uint8_t attributes) override {
    return inner_->setAttributes(name, attributes);
  }
  platform::Result<std::vector<platform::DirEntry>> findFiles(std::string_view pattern) override {
    return inner_->findFiles(pattern);
  }
  platform::Result<std::string> hostPath(std::string_view name) override { return inner_->hostPath(name); }
  platform::Result<int> execute(std::string_view program, std::string_view tail,
                                std::span<const std::string> environment) override {
    return inner_->execute(program, tail, environment);
  }
  platform::Result<std::string> findHostProgram(std::string_view name) override {
    return inner_->findHostProgram(name);
  }
  platform::Result<int> executeHost(std::string_view hostProgram, std::span<const std::string> arguments,
                                    std::span<const std::string> environment,
                                    std::optional<std::chrono::milliseconds> timeLimit) override {
    return inner_->executeHost(hostProgram, arguments, environment, timeLimit);
  }
  // The inner exitProcess is not called. Throwing keeps the noreturn promise, as control does not
  // come back to the caller, and the stack unwinds up to the handler, so destructors on the way
  // run.
  [[noreturn]] void exitProcess(int code) override { throw ProcessEnded{code}; }

 private:
  // Sole owner: the inner object is destroyed together with the wrapper.
  std::unique_ptr<platform::Dos> inner_;
};

}  // namespace talvo::testkit
