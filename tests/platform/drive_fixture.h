#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix_dos.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {

// A drive C: on a temporary directory, with a second directory outside it.
// The process's working directory is put back afterwards, since changing
// the DOS directory changes it.
class DriveTest : public ::testing::Test {
 protected:
  DriveTest() : savedDirectory_(std::filesystem::current_path()) {}
  ~DriveTest() override { std::filesystem::current_path(savedDirectory_); }

  std::unique_ptr<Dos> makeDos(PosixDosSettings settings = {}) {
    settings.root = drive.root().string();
    return makePosixDos(std::move(settings));
  }

  std::string readAll(Dos& dos, FileHandle handle) {
    std::string text;
    char buffer[256];
    for (;;) {
      auto got = dos.read(handle, buffer);
      if (!got.ok() || *got == 0) return text;
      text.append(buffer, *got);
    }
  }

  void link(const std::filesystem::path& target, std::string_view name) {
    std::filesystem::create_symlink(target, drive.path(name));
  }

  testkit::TempDrive drive;
  testkit::TempDrive outside;

 private:
  std::filesystem::path savedDirectory_;
};

}  // namespace talvo::platform
