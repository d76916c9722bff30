#pragma once

#include <filesystem>
#include <string>

#include "spool/drive_hold.h"

namespace talvo::spool {

// The host folder of the drive's upload folder \INCOMING.
inline constexpr const char* kIncomingFolder = "incoming";

// An upload claimed into a drive's upload folder.
struct Claim {
  std::filesystem::path source;    // the host file as it was given
  std::string dosName;             // its name on the drive, "K3Q9ZT0A.ZIP"
  std::filesystem::path incoming;  // the host path of that name
  bool linked = false;             // a hard link: the source still names the same bytes
  std::string sha256;              // of the bytes as claimed
};

// Claims the host file into the drive's upload folder (created when missing)
// under a fresh name of eight letters and digits and the extension ZIP that
// no entry of the folder has in any case. It is hard-linked there, or moved
// when the filesystem refuses the link; the bytes are never copied. Throws
// SpoolError, with nothing changed, for a file that is missing, not a
// regular file, or on another filesystem than the drive.
Claim claimUpload(const DriveHold& drive, const std::filesystem::path& source);

// Whether a host directory and the drive's upload folder lie on one
// filesystem (so that a link or a rename between them can work).
bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace talvo::spool
