/*
 * Checks how host error numbers turn into DOS failures. A table feeds numbers and contexts
 * straight to failureFromErrno; a second test goes through lastFailure, which takes the number
 * from errno and the context from a descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/dos_errors.h"

namespace talvo::platform {
namespace {

TEST(ErrnoTable, HostErrorsBecomeDosCodes) {
  struct Row {
    int error;
    ErrnoContext context;
    Failure expected;
  };
  // Device conditions share one DOS code, so only the CriticalError inside tells them apart.
  auto critical = [](CriticalCondition condition, bool characterDevice) {
    return Failure{DosError::FailOnCriticalError, CriticalError{condition, characterDevice}};
  };
  // The context decides some rows: its first flag turns ENOENT from PathNotFound into
  // FileNotFound, and its second marks a character device, for which ETIMEDOUT is DriveNotReady
  // instead of GeneralFailure.
  const Row rows[] = {
      {ENOENT, {true, false}, {DosError::FileNotFound}},
      {ENOENT, {false, false}, {DosError::PathNotFound}},
      {ENOTDIR, {}, {DosError::PathNotFound}},
      {EMFILE, {}, {DosError::TooManyOpenFiles}},
      {ENFILE, {}, {DosError::TooManyOpenFiles}},
      {EACCES, {}, {DosError::AccessDenied}},
      {EPERM, {}, {DosError::AccessDenied}},
      {EISDIR, {}, {DosError::AccessDenied}},
      {EEXIST, {}, {DosError::AccessDenied}},
      {ENOTEMPTY, {}, {DosError::AccessDenied}},
      {EBADF, {}, {DosError::InvalidHandle}},
      {ENOMEM, {}, {DosError::NotEnoughMemory}},
      {ENOEXEC, {}, {DosError::BadFormat}},
      {EBUSY, {}, {DosError::SharingViolation}},
      {ETXTBSY, {}, {DosError::SharingViolation}},
      {EAGAIN, {}, {DosError::LockViolation}},
      {EROFS, {}, critical(CriticalCondition::WriteProtected, false)},
      {ENXIO, {}, critical(CriticalCondition::UnknownUnit, false)},
      {ENODEV, {}, critical(CriticalCondition::UnknownUnit, false)},
      {ENOMEDIUM, {}, critical(CriticalCondition::DriveNotReady, false)},
      {EMEDIUMTYPE, {}, critical(CriticalCondition::UnknownMedia, false)},
      {EIO, {true, false}, critical(CriticalCondition::GeneralFailure, false)},
      {EIO, {true, true}, critical(CriticalCondition::GeneralFailure, true)},
      {ETIMEDOUT, {true, true}, critical(CriticalCondition::DriveNotReady, true)},
      {ETIMEDOUT, {true, false}, critical(CriticalCondition::GeneralFailure, false)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(failureFromErrno(row.error, row.context), row.expected) << "errno " << row.error;
  }
}

TEST(ErrnoTable, CharacterDeviceIsTakenFromTheDescriptor) {
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // errno is set directly before the call, as other library calls in between may change it.
  errno = EIO;
  EXPECT_EQ(lastFailure(null),
            (Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::GeneralFailure, true}}));
  errno = EIO;
  // There is no device behind -1, so the flag must stay false; errno is set again because the
  // check before may have altered it.
  EXPECT_EQ(lastFailure(-1),
            (Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::GeneralFailure, false}}));
  ::close(null);
}

}  // namespace
}  // namespace talvo::platform
