/*
 * Holds a drive through an exclusive flock on its root directory, taken either on a descriptor
 * opened here or on one that the caller passed by number. takeHandedDownLock turns the environment
 * variable into an owned descriptor or a refusal, and holdDrive consumes that result, checks it
 * against the root and locks. Failures travel as text in refusal, beside an empty descriptor.
 */
#include "platform/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/environment.h"

namespace talvo::platform {

namespace {

std::string errorText(int error) { return std::strerror(error); }

// The descriptor number as written: decimal digits only, no sign or blank,
// and none of the standard handles.
std::optional<int> descriptorNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // A number too large for int, such as 99999999999, comes back as an error from from_chars and is
  // refused like "2".
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return std::nullopt;
  return fd;
}

std::string namedDescriptor(int number) {
  return std::string(kDriveLockVariable) + " names descriptor " + std::to_string(number);
}

}  // namespace

HandedDownLock takeHandedDownLock(const std::vector<std::string>& environment) {
  HandedDownLock handed;
  auto text = variableValue(environment, kDriveLockVariable, NameCase::Exact);
  if (!text) return handed;
  auto number = descriptorNumber(*text);
  if (!number) {
    handed.refusal = std::string(kDriveLockVariable) + " must be an open descriptor number above 2, such as 3";
    return handed;
  }
  // Kept because the copy made below gets another number, while holdDrive's message has to name
  // the one in the variable.
  handed.number = *number;
  // The caller's own open description: a lock taken there does not wait
  // for the caller.
  handed.descriptor.reset(::fcntl(*number, F_DUPFD_CLOEXEC, 3));
  if (!handed.descriptor) {
    handed.refusal = namedDescriptor(*number) + (errno == EBADF ? ", which is not open" : ": " + errorText(errno));
    return handed;
  }
  ::close(*number);
  // Closing the original number releases no lock, since the copy shares its open description.
  return handed;
}

DriveHold holdDrive(const std::string& root, HandedDownLock handed) {
  if (!handed.refusal.empty()) return DriveHold{posix::UniqueFd(), std::move(handed.refusal)};
  // Opened even when a descriptor was handed down, because its device and inode are what that one
  // is compared with.
  posix::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return DriveHold{posix::UniqueFd(), "the drive root " + root + " cannot be opened: " + errorText(errno)};
  if (handed.descriptor) {
    struct stat rootStatus {}, status {};
    if (::fstat(fd.get(), &rootStatus) != 0 || ::fstat(handed.descriptor.get(), &status) != 0)
      return DriveHold{posix::UniqueFd(), "the drive root " + root + ": " + errorText(errno)};
    // A lock on another directory would not keep out the runs that lock this root.
    if (!S_ISDIR(status.st_mode) || status.st_dev != rootStatus.st_dev || status.st_ino != rootStatus.st_ino)
      return DriveHold{posix::UniqueFd(), namedDescriptor(handed.number) + ", which is not the drive root"};
    // The descriptor opened above is dropped here. It has an open description of its own, so a
    // flock on it would wait for the caller's lock.
    fd = std::move(handed.descriptor);
  }
  // Returns at once if this open description already has the exclusive lock. A signal during the
  // wait only starts the wait again.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return DriveHold{posix::UniqueFd(), "the drive root cannot be locked: " + errorText(errno)};
  }
  return DriveHold{std::move(fd), {}};
}

}  // namespace talvo::platform
