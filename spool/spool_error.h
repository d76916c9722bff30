// The errors of the service itself: refused uploads, busy drives, want of
// space, and errno texts for their messages.
#pragma once

#include <stdexcept>
#include <string>

#include "posix/errno_text.h"

namespace talvo::spool {

// A failure of the service itself, with the text shown to the operator:
// nothing that the check run said about an upload.
class SpoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A host entry that is not an upload: a link, a folder, a device.
class UploadRefused : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

// A drive that another process holds.
class DriveBusy : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

// A failure for want of space on the filesystem (ENOSPC, EDQUOT): the same
// step may well work once space is freed.
class NoSpace : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

// The text of an errno value, for messages.
using posix::errnoText;

// Throws "WHAT: the errno text" as NoSpace for ENOSPC and EDQUOT, else as
// SpoolError.
[[noreturn]] void throwSystemError(const std::string& what, int error);

}  // namespace talvo::spool
