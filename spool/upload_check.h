#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "spool/drive_hold.h"
#include "spool/filing.h"
#include "spool/outcome.h"
#include "spool/talvo_run.h"

namespace talvo::spool {

// Everything known of one upload once it has been checked and filed.
struct UploadReport {
  std::string file;       // the host name it was given as
  std::string dosName;    // its DOS name on the drive, "INCOMING\K3Q9ZT0A.ZIP"; empty when never claimed
  Outcome outcome;
  std::string sha256;     // empty when never read
  std::string started;    // local time with its offset, "2026-12-24T04:02:03+01:00"
  double seconds = 0;
  bool weakScan = false;  // only the bundled test signatures were there to scan with
  std::optional<std::filesystem::path> filed;  // where the upload is now; nothing when it is gone
  std::string error;      // a failure of the service for this upload; empty when none
  std::string screen;     // what talvo wrote, for an operator at a terminal; not in the JSON line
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

// Checks one upload on the held drive: cleans the drive, claims the upload,
// runs talvo on it, reads the outcome, cleans the drive again and files the
// upload. Never throws: a failure of the service is in the report.
UploadReport checkUpload(const TalvoProgram& talvo, const DriveHold& drive, const std::filesystem::path& source,
                         const Folders& folders, bool weakScan);

}  // namespace talvo::spool
