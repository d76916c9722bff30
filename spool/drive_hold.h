// talvo-spool's hold on a drive: the drive lock taken or refused, with the
// errors the service reports.
#pragma once

#include <filesystem>

#include "posix/drive_lock.h"
#include "posix/unique_fd.h"

namespace talvo::spool {

// A drive held by this process: the drive lock (posix::takeDriveLock), kept
// until destruction. talvo takes the same lock on the same descriptor when
// it is handed down, so the two never wait for each other.
class DriveHold {
 public:
  using Wait = posix::LockWait;

  // Opens the root and takes the lock. Throws SpoolError when the root cannot
  // be opened as a directory, or DriveBusy, with Wait::Refuse, when another
  // process holds the drive.
  DriveHold(const std::filesystem::path& root, Wait wait);
  DriveHold(const DriveHold&) = delete;
  DriveHold& operator=(const DriveHold&) = delete;

  const std::filesystem::path& root() const { return root_; }
  int descriptor() const { return lock_.get(); }

 private:
  std::filesystem::path root_;
  posix::UniqueFd lock_;
};

}  // namespace talvo::spool
