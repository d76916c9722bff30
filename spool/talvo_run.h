// Running talvo on one upload name on a held drive, its output captured.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "spool/drive_hold.h"

namespace talvo::spool {

// How talvo is started.
struct TalvoProgram {
  std::filesystem::path program;  // the talvo executable
  // Without a terminal of its own (a new session): for the daemon, whose
  // workers run side by side. Otherwise talvo keeps the caller's controlling
  // terminal and shows its screen there.
  bool detached = false;
};

// What a run of talvo left: its exit status (128 + signal when killed) and
// its standard output and standard error, as bytes.
struct TalvoRun {
  int status = -1;
  std::string output;
};

// Runs "talvo NAME" with the drive root as current directory, TALVO_ROOT and
// COMSPEC set, the held drive's descriptor handed down in
// TALVO_DRIVE_LOCK_FD, standard input from /dev/null and standard output
// and error captured. Throws SpoolError when it cannot be started.
TalvoRun runTalvo(const TalvoProgram& talvo, const DriveHold& drive, std::string_view uploadName);

}  // namespace talvo::spool
