// The handle operations: retried on EINTR, a full disk as a short count, a
// seek on a device at 0, standard handles inheritable.
#include "platform/files/file_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/dos_errors.h"

namespace talvo::platform {

Result<FileHandle> handleFor(int fd) {
  // errno must still be that of the failed open, so no other call may come between the open and
  // this function.
  if (fd < 0) return lastFailure();
  // 65535 is the last descriptor kept; 65536 is closed here, so it does not leak when the caller
  // gets only an error.
  if (fd > 0xFFFF) {
    ::close(fd);
    return DosError::TooManyOpenFiles;
  }
  // A file opened onto a free standard handle is inherited like the others.
  if (fd <= STDERR_FILENO) ::fcntl(fd, F_SETFD, 0);
  return static_cast<FileHandle>(fd);
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  // Only EINTR repeats the call; any other failure leaves errno as open set it, for the caller to
  // read.
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string consolePath(bool forReading) {
  int preferred = forReading ? STDIN_FILENO : STDOUT_FILENO;
  int other = forReading ? STDOUT_FILENO : STDIN_FILENO;
  // Standard error is not asked. The name that ttyname returns sits in a shared buffer, and the
  // returned string copies it before a later call can overwrite it.
  for (int fd : {preferred, other}) {
    if (::isatty(fd)) {
      if (const char* name = ::ttyname(fd)) return name;
    }
  }
  return "/dev/tty";
}

Result<FileHandle> openDevice(DeviceName device, int flags) {
  // Only O_RDONLY counts as reading: O_RDWR, like O_WRONLY, asks standard output's terminal first.
  std::string path = device == DeviceName::Null ? "/dev/null" : consolePath((flags & O_ACCMODE) == O_RDONLY);
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
  int fd = openRetrying(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failureFromErrno(errno, ErrnoContext{true, true});
  return handleFor(fd);
}

Result<std::size_t> readHandle(FileHandle file, std::span<char> buffer) {
  ssize_t got;
  do {
    got = ::read(file, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return lastFailure(file);
  return static_cast<std::size_t>(got);
}

Result<std::size_t> writeHandle(FileHandle file, std::span<const char> bytes) {
  std::size_t done = 0;
  // A short write goes on from where it stopped: if 60 of 100 bytes are written and the next call
  // finds the disk full, the result is 60. Empty input makes no system call and gives 0.
  while (done < bytes.size()) {
    ssize_t written = ::write(file, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0) break;
    if (errno == EINTR) continue;
    // A full disk, or the file-size limit: DOS reports it as a short count.
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
    return lastFailure(file);
  }
  return done;
}

Result<std::uint64_t> seekHandle(FileHandle file, std::int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
  if (position < 0) {
    // A device has no position; DOS lets the call succeed.
    if (errno == ESPIPE) return std::uint64_t{0};
    return lastFailure(file);
  }
  return static_cast<std::uint64_t>(position);
}

Status closeHandle(FileHandle file) {
  // On Linux the descriptor is released even when close reports EINTR; a retry could close one
  // that another thread has just been given.
  if (::close(file) != 0 && errno != EINTR) return lastFailure();
  return {};
}

Result<FileHandle> duplicateHandle(FileHandle file) {
  int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && fd <= STDERR_FILENO) ::fcntl(fd, F_SETFD, 0);
  return handleFor(fd);
}

Status forceDuplicateHandle(FileHandle file, FileHandle target) {
  // Equal handles return before the flag change below, so inheritance stays as it was; F_GETFD
  // fails if the handle is not open.
  if (file == target) {
    if (::fcntl(file, F_GETFD) < 0) return lastFailure();
    return {};
  }
  int fd;
  do {
    fd = ::dup2(file, target);
  } while (fd < 0 && (errno == EINTR || errno == EBUSY));
  if (fd < 0) return lastFailure();
  // dup2 leaves the new descriptor inheritable, which suits 0 to 2; a higher target needs
  // close-on-exec set again.
  if (target > STDERR_FILENO) ::fcntl(target, F_SETFD, FD_CLOEXEC);
  return {};
}

}  // namespace talvo::platform
