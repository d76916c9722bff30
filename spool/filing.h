#pragma once

#include <filesystem>
#include <optional>

#include "spool/outcome.h"
#include "spool/upload_claim.h"

namespace talvo::spool {

// The operator's folders; a folder not given keeps the upload where it was.
struct Folders {
  std::optional<std::filesystem::path> accepted;
  std::optional<std::filesystem::path> rejected;
  std::optional<std::filesystem::path> quarantine;  // infected uploads; without it they are deleted
};

// Before the run: with a quarantine folder, makes sure that the bytes of the
// upload outlive talvo's deletion of an infected one (the source's own link
// when the claim was a link; otherwise a link, or else a copy, kept aside in
// the quarantine folder). Returns the path kept aside, if one was made.
std::optional<std::filesystem::path> keepForQuarantine(const Claim& claim, const Folders& folders);

// After the run: files the upload by its outcome, under its own file name
// (with ".1", ".2", ... added when that is taken; nothing is overwritten):
// a passed upload, stamped, into the accepted folder, or back in its place;
// a failed one or one without a verdict into the rejected folder, or left
// in its place; an infected one into quarantine, or deleted. The upload
// folder of the drive is left without it. Returns where the upload is now,
// or nothing when it is gone. Throws SpoolError when it cannot be moved.
std::optional<std::filesystem::path> fileUpload(const Claim& claim, const Outcome& outcome, const Folders& folders,
                                                const std::optional<std::filesystem::path>& keptAside);

// Moves a host entry, whatever it is and without following it, into the
// folder under its own name (".1", ".2", ... added when taken). Returns the
// new path; throws SpoolError when it cannot be moved.
std::filesystem::path moveEntryInto(const std::filesystem::path& entry, const std::filesystem::path& folder);

}  // namespace talvo::spool
