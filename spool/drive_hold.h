#pragma once

#include <filesystem>

namespace talvo::spool {

// A drive held by this process: a descriptor of the drive root with an
// exclusive flock on it, kept until destruction. talvo takes the same lock
// on the same descriptor when it is handed down, so the two never wait for
// each other.
class DriveHold {
 public:
  enum class Wait { Block, Refuse };

  // Opens the root and takes the lock. Throws SpoolError when the root cannot
  // be opened as a directory, or DriveBusy, with Wait::Refuse, when another
  // process holds the drive.
  DriveHold(const std::filesystem::path& root, Wait wait);
  ~DriveHold();
  DriveHold(const DriveHold&) = delete;
  DriveHold& operator=(const DriveHold&) = delete;

  const std::filesystem::path& root() const { return root_; }
  int descriptor() const { return fd_; }

 private:
  std::filesystem::path root_;
  int fd_ = -1;
};

}  // namespace talvo::spool
