// Filing a checked upload by its outcome into the operator's folders, never
// over a file already there.
#pragma once

#include <filesystem>
#include <optional>

#include "spool/outcome.h"
#include "spool/upload_claim.h"
#include "spool/upload_copy.h"

namespace talvo::spool {

// The operator's folders; a folder not given keeps the upload where it was.
struct Folders {
  std::optional<std::filesystem::path> accepted;
  std::optional<std::filesystem::path> rejected;
  std::optional<std::filesystem::path> quarantine;  // infected uploads; without it they are deleted
};

// After the run: files the service's copy by its outcome, under the upload's
// own file name (with ".1", ".2", ... added when that is taken; nothing is
// overwritten in a folder): a passed upload, the stamped archive `stamped`,
// into the accepted folder, or by rename over the upload's own name; a
// failed one or one without a verdict into the rejected folder, or by rename
// over its own name; an infected one into quarantine, or nowhere. What is
// filed for any but a pass is the copy as it was checked, written anew from
// the open copy when talvo deleted it or something replaced it. The claimed
// file itself is never filed. The upload folder of the drive is left
// without the copy. Returns where the upload is now, or nothing when it is
// gone. Throws SpoolError when it cannot be filed, or when the stamped
// archive is not the one that lands in the accepted folder.
std::optional<std::filesystem::path> fileUpload(const Claim& claim, const CheckedCopy& copy, const Outcome& outcome,
                                                const Folders& folders, std::optional<FileId> stamped);

// Moves a host entry, whatever it is and without following it, into the
// folder under its own name (".1", ".2", ... added when taken). Returns the
// new path; throws SpoolError when it cannot be moved.
std::filesystem::path moveEntryInto(const std::filesystem::path& entry, const std::filesystem::path& folder);

}  // namespace talvo::spool
