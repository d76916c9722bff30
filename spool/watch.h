// The watching service: drives laid out and held, the spool watched and
// every upload claimed, checked and filed.
#pragma once

#include <filesystem>

#include "spool/filing.h"
#include "spool/json_sink.h"
#include "spool/talvo_run.h"

namespace talvo::spool {

struct WatchSettings {
  std::filesystem::path spool;         // the folder that uploads arrive in
  int workers = 1;                     // drives checking side by side
  std::filesystem::path state;         // the service's own folder: the drives and their claims
  std::filesystem::path defaultDrive;  // what each drive is laid out from
  TalvoProgram talvo;
  std::filesystem::path talvoCommand;  // what each drive's COMMAND.COM links to
  Folders folders;                     // accepted and rejected are always given
  JsonSink* json = nullptr;
  bool weakScan = false;
};

// Lays out a held drive (its descriptor `root`) from the default drive: the
// default drive's files copied anew, COMMAND.COM linked to talvoCommand,
// the upload folder emptied. Throws SpoolError when it cannot.
void layOutDrive(const std::filesystem::path& drive, int root, const WatchSettings& settings);

// The daemon: locks the spool (one service a spool), lays out and holds one
// drive a worker under the state folder (state/drive-N: the default drive's
// files, an emptied incoming/, COMMAND.COM), then claims every regular file
// in the spool into state/claims (those there at start, then each as it
// finishes arriving: written and closed, or moved in) and checks each claim,
// those a stopped service left first, one drive a worker, and files it.
// Names that begin with "." are files still being uploaded and are left
// alone. SIGTERM and SIGINT stop it once the checks under way are done; the
// claims not started wait in the state folder for the next start. SIGHUP
// reopens the JSON file by its name (after a rotation). Prints one
// progress line an upload. Returns 0 after a clean stop. Throws SpoolError,
// having changed nothing, when it cannot start: a missing spool or default
// drive, a spool or operator folder on another filesystem than the state
// folder, a spool that another service watches, a state folder or drive
// that another process holds, a drive with two upload folders.
int runWatch(const WatchSettings& settings);

}  // namespace talvo::spool
