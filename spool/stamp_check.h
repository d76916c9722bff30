// Proof that a pass was stamped: a new archive under the copy's name that
// carries the drive's comment.
#pragma once

#include <optional>
#include <string>

#include "spool/upload_copy.h"

namespace talvo::spool {

// What the stamp of a pass left under the copy's name.
struct Stamp {
  std::optional<FileId> id;  // the stamped archive; nothing when the stamp is not proven
  std::string sha256;        // of the stamped archive
  std::string problem;       // why it is not proven; empty when it is
};

// Proves the stamp of a pass: zip writes the stamped archive as a new file
// and renames it over the old one, so the name must hold another file than
// the copy that was checked (the copy itself, unchanged or changed in
// place, means the stamp did not happen, whatever comment it carries), and
// that file's comment must be `expected`, the drive's comment as zip stores
// it. Nothing expected (no comment file on the drive) proves nothing.
Stamp checkStamp(const CheckedCopy& copy, const std::optional<std::string>& expected);

// The drive's comment file COMMENT.ASI (in any case of its name) in the
// held root, as zip stores it; nothing when there is none or it cannot be
// stored whole.
std::optional<std::string> driveComment(int root);

}  // namespace talvo::spool
