// The drive lock: taking it on a drive root, handing it down to a started program, accepting it from the caller.
#include "posix/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "posix/errno_text.h"

namespace talvo::posix {

namespace {

UniqueFd openRoot(const std::string& root) {
  return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The exclusive flock, taken again when a signal interrupts the wait: 0, or
// the errno of the failure.
int lockExclusive(int fd, LockWait wait) {
  const int operation = LOCK_EX | (wait == LockWait::Refuse ? LOCK_NB : 0);
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The descriptor number as written: decimal digits only, no sign or blank,
// and none of the standard handles.
std::optional<int> descriptorNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return std::nullopt;
  return fd;
}

std::optional<std::string_view> lockVariable(std::span<const std::string> environment) {
  for (std::string_view entry : environment)
    if (entry.size() > kDriveLockVariable.size() && entry.starts_with(kDriveLockVariable) &&
        entry[kDriveLockVariable.size()] == '=')
      return entry.substr(kDriveLockVariable.size() + 1);
  return std::nullopt;
}

std::string namedDescriptor(int number) {
  return std::string(kDriveLockVariable) + " names descriptor " + std::to_string(number);
}

}  // namespace

DriveLock takeDriveLock(const std::string& root, LockWait wait) {
  DriveLock lock;
  lock.descriptor = openRoot(root);
  // Kept above the standard handles, where a started program gets its own
  // before the lock is handed down to it.
  if (lock.descriptor && lock.descriptor.get() <= 2)
    lock.descriptor = UniqueFd(::fcntl(lock.descriptor.get(), F_DUPFD_CLOEXEC, 3));
  if (!lock.descriptor) {
    lock.failure = LockFailure::Open;
    lock.error = errno;
    return lock;
  }
  if (int error = lockExclusive(lock.descriptor.get(), wait); error != 0) {
    lock.descriptor.reset();
    lock.failure = error == EWOULDBLOCK ? LockFailure::Held : LockFailure::Lock;
    lock.error = error;
  }
  return lock;
}

std::string handedDownLockEntry() {
  return std::string(kDriveLockVariable) + "=" + std::to_string(kHandedDownLockNumber);
}

bool handDownDriveLock(int fd) {
  if (fd == kHandedDownLockNumber) {
    ::fcntl(fd, F_SETFD, 0);
    return true;
  }
  return ::dup2(fd, kHandedDownLockNumber) >= 0;
}

HandedDownLock takeHandedDownLock(std::span<const std::string> environment) {
  HandedDownLock handed;
  auto text = lockVariable(environment);
  if (!text) return handed;
  auto number = descriptorNumber(*text);
  if (!number) {
    handed.refusal = std::string(kDriveLockVariable) + " must be an open descriptor number above 2, such as 3";
    return handed;
  }
  handed.number = *number;
  // The caller's own open description: a lock taken there does not wait
  // for the caller.
  handed.descriptor.reset(::fcntl(*number, F_DUPFD_CLOEXEC, 3));
  if (!handed.descriptor) {
    handed.refusal = namedDescriptor(*number) + (errno == EBADF ? ", which is not open" : ": " + errnoText(errno));
    return handed;
  }
  ::close(*number);
  return handed;
}

RunHold holdDrive(const std::string& root, HandedDownLock handed) {
  if (!handed.refusal.empty()) return RunHold{UniqueFd(), std::move(handed.refusal)};
  if (!handed.descriptor) {
    DriveLock lock = takeDriveLock(root, LockWait::Block);
    if (lock.failure == LockFailure::Open)
      return RunHold{UniqueFd(), "the drive root " + root + " cannot be opened: " + errnoText(lock.error)};
    if (!lock) return RunHold{UniqueFd(), "the drive root cannot be locked: " + errnoText(lock.error)};
    return RunHold{std::move(lock.descriptor), {}};
  }
  UniqueFd fd = openRoot(root);
  if (!fd) return RunHold{UniqueFd(), "the drive root " + root + " cannot be opened: " + errnoText(errno)};
  struct stat rootStatus {
  }, status{};
  if (::fstat(fd.get(), &rootStatus) != 0 || ::fstat(handed.descriptor.get(), &status) != 0)
    return RunHold{UniqueFd(), "the drive root " + root + ": " + errnoText(errno)};
  fd.reset();
  if (!S_ISDIR(status.st_mode) || status.st_dev != rootStatus.st_dev || status.st_ino != rootStatus.st_ino)
    return RunHold{UniqueFd(), namedDescriptor(handed.number) + ", which is not the drive root"};
  if (int error = lockExclusive(handed.descriptor.get(), LockWait::Block); error != 0)
    return RunHold{UniqueFd(), "the drive root cannot be locked: " + errnoText(error)};
  return RunHold{std::move(handed.descriptor), {}};
}

}  // namespace talvo::posix
