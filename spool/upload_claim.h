// Claims: uploads moved out of the spool into the service's claims folder
// with a record of where they came from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::spool {

// An upload claimed by this service: the uploader's file, moved out of the
// spool into the service's claims folder, and the record of where it came
// from. The claimed file is only ever read (to copy it into a drive); it is
// never checked, stamped or filed itself.
struct Claim {
  std::filesystem::path source;   // where the upload arrived, as given
  std::filesystem::path claimed;  // the uploader's file, now "CLAIMS/ID.zip"
  std::filesystem::path record;   // "CLAIMS/ID.source", holding the source's path
};

// The claims folder of a state folder (STATE/claims), made, open to this
// account alone, when it is missing. Throws SpoolError when it cannot be made.
std::filesystem::path claimsFolder(const std::filesystem::path& state);

// Claims the host file by renaming it into the claims folder under a fresh
// name, so that its name in the spool is free at once and no other service
// can take it. Throws UploadRefused, with nothing changed, for an entry that
// is not a regular file (a link, a folder, a device), and SpoolError, with
// nothing changed, for one that is missing or on another filesystem than the
// claims folder.
// `cameAs`, when given, is recorded as the upload's source instead.
Claim claimUpload(const std::filesystem::path& claims, const std::filesystem::path& source,
                  const std::optional<std::filesystem::path>& cameAs = std::nullopt);

// The claims that a stopped service left in the claims folder, oldest first;
// records whose claimed file is gone are removed.
std::vector<Claim> leftClaims(const std::filesystem::path& claims);

// Removes the claimed file and then its record, once the upload is filed.
// Throws SpoolError when either stays.
void releaseClaim(const Claim& claim);

// Whether two host paths lie on one filesystem (so that a rename between
// them can work).
bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace talvo::spool
