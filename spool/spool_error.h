#pragma once

#include <stdexcept>
#include <string>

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

// The text of an errno value, for messages.
std::string errnoText(int error);

}  // namespace talvo::spool
