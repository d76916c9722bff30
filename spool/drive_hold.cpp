// DriveHold: talvo-spool's hold on a drive, the drive lock with the service's errors.
#include "spool/drive_hold.h"

#include <utility>

#include "spool/spool_error.h"

namespace talvo::spool {

// Each failure leaves as an exception, so a DriveHold that exists holds its drive.
DriveHold::DriveHold(const std::filesystem::path& root, Wait wait) : root_(root) {
  posix::DriveLock lock = posix::takeDriveLock(root.string(), wait);
  switch (lock.failure) {
    case posix::LockFailure::None:
      break;
    case posix::LockFailure::Open:
      throw SpoolError("cannot open the drive " + root.string() + ": " + errnoText(lock.error));
    // Another process's hold gets a type of its own, DriveBusy, so that a caller can tell it from
    // a root that cannot be opened or locked.
    case posix::LockFailure::Held:
      throw DriveBusy("the drive " + root.string() + " is held by another process");
    case posix::LockFailure::Lock:
      throw SpoolError("cannot lock the drive " + root.string() + ": " + errnoText(lock.error));
  }
  // Reached only for LockFailure::None.
  lock_ = std::move(lock.descriptor);
}

}  // namespace talvo::spool
