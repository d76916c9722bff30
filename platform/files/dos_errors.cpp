// The errno table: each errno a DOS error code or a critical-error condition,
// for a disk or a character device.
#include "platform/files/dos_errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace talvo::platform {

namespace {

Failure critical(CriticalCondition condition, bool characterDevice) {
  return Failure{DosError::FailOnCriticalError, CriticalError{condition, characterDevice}};
}

bool isCharacterDevice(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}

}  // namespace

Failure failureFromErrno(int error, ErrnoContext context) {
  switch (error) {
    case ENOENT:
      return Failure{context.directoryExists ? DosError::FileNotFound : DosError::PathNotFound};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Failure{DosError::PathNotFound};
    case EMFILE:
    case ENFILE:
      return Failure{DosError::TooManyOpenFiles};
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:     // making a directory or a file that is there already
    case ENOTEMPTY:  // removing a directory that still holds entries
    case ENOSPC:     // no room for a new directory entry
    case EDQUOT:
    case EXDEV:
      return Failure{DosError::AccessDenied};
    case EBADF:
      return Failure{DosError::InvalidHandle};
    case ENOMEM:
      return Failure{DosError::NotEnoughMemory};
    case E2BIG:
      return Failure{DosError::BadEnvironment};
    case ENOEXEC:
      return Failure{DosError::BadFormat};
    case EINVAL:
      return Failure{DosError::InvalidFunction};
    case EBUSY:
    case ETXTBSY:
      return Failure{DosError::SharingViolation};
    case EAGAIN:
    case EDEADLK:
    case ENOLCK:
      return Failure{DosError::LockViolation};

    // Device-level failures: what a DOS critical-error handler would see.
    case EROFS:
      return critical(CriticalCondition::WriteProtected, context.characterDevice);
    case ENXIO:
    case ENODEV:
      return critical(CriticalCondition::UnknownUnit, context.characterDevice);
    case ENOMEDIUM:
      return critical(CriticalCondition::DriveNotReady, context.characterDevice);
    case EMEDIUMTYPE:
      return critical(CriticalCondition::UnknownMedia, context.characterDevice);
    case EPIPE:
      return critical(CriticalCondition::WriteFault, true);
    case ETIMEDOUT:
      // A printer or serial line that does not answer; a disk that times out is simply failing.
      return context.characterDevice ? critical(CriticalCondition::DriveNotReady, true)
                                     : critical(CriticalCondition::GeneralFailure, false);
    case EIO:
      return critical(CriticalCondition::GeneralFailure, context.characterDevice);
    default:
      return Failure{DosError::AccessDenied};
  }
}

Failure lastFailure(int fd, bool directoryExists) {
  int error = errno;
  return failureFromErrno(error, ErrnoContext{directoryExists, isCharacterDevice(fd)});
}

}  // namespace talvo::platform
