// Checking one claimed upload on a held drive, and the report of it: its
// exit status and its JSON line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "spool/drive_hold.h"
#include "spool/filing.h"
#include "spool/outcome.h"
#include "spool/talvo_run.h"
#include "spool/upload_claim.h"

namespace talvo::spool {

// Everything known of one upload once it has been checked and filed.
struct UploadReport {
  std::string file;     // the host name it was given as
  std::string dosName;  // its DOS name on the drive, "INCOMING\K3Q9ZT0A.ZIP"; empty when never claimed
  Outcome outcome;
  std::string sha256;       // of the bytes checked; empty when never read
  std::string filedSha256;  // of the bytes filed (the stamped archive for a pass); empty when none
  std::string started;      // local time with its offset, "2026-12-24T04:02:03+01:00"
  double seconds = 0;
  bool weakScan = false;                       // only the bundled test signatures were there to scan with
  std::optional<std::filesystem::path> filed;  // where the upload is now; nothing when it is gone
  std::string error;                           // a failure of the service for this upload; empty when none
  bool noSpace = false;  // the failure was for want of space: the claim may be checked again once there is
  std::string screen;    // what talvo wrote, for an operator at a terminal; not in the JSON line
};

// The exit status an upload asks for: 0 passed, 1 rejected, 2 no verdict
// or a failure of the service.
int exitStatusFor(const UploadReport& report);

// The upload's JSON line, without its line end. Bytes of a host name that
// are not UTF-8 are shown as U+FFFD.
std::string jsonLine(const UploadReport& report);

// A host name as a JSON string, quotes included: safe to print whatever
// bytes the name holds.
std::string quotedName(std::string_view name);

// Checks one claimed upload on the held drive: cleans the drive, writes the
// service's own copy of the claimed bytes into the drive's upload folder
// under a fresh 8.3 name, takes its SHA-256, runs talvo on it, reads the
// outcome (a pass counts only with its stamp proven: otherwise there is no
// verdict and the message says why), cleans the drive again, files the copy
// and then releases the claim. Never throws: a failure of the service is in
// the report, and the claim then stays.
UploadReport checkClaim(const TalvoProgram& talvo, const DriveHold& drive, const Claim& claim, const Folders& folders,
                        bool weakScan);

// The report of a spool entry that is not an upload at all (a link, a
// folder, a device): it is never opened, and the entry itself goes to the
// rejected folder, or stays where it is without one.
UploadReport refusedEntry(const std::filesystem::path& source, const std::string& why, const Folders& folders);

}  // namespace talvo::spool
