// A checking host for the broker: one drive a worker, each job checked as a
// local check and its result sent back to its front-end.
#pragma once

#include <filesystem>
#include <optional>

#include "spool/broker_url.h"
#include "spool/talvo_run.h"

namespace talvo::spool {

struct WorkSettings {
  BrokerSettings broker;
  int workers = 1;                     // drives, each taking one job at a time
  std::filesystem::path state;         // this host's folder: its drives and the job in each
  std::filesystem::path defaultDrive;  // what each drive is laid out from
  TalvoProgram talvo;
  std::filesystem::path talvoCommand;
  bool weakScan = false;
  std::optional<std::filesystem::path> metrics;  // the node exporter's text file, rewritten as checks end
};

// A checking host: lays out and holds one drive a worker under the state
// folder (state/drive-N, as a watching service does), and on each drive
// takes one job at a time from the broker, checks its bytes against their
// SHA-256 (a mismatch is never checked and goes back as suspect), writes
// them into the state folder and checks them exactly as a local check does,
// publishes the result (for a pass with the stamped archive) to the
// front-end that sent it, waits for the broker's confirm and only then
// acknowledges the job. A broker away is waited for; a job whose delivery
// the broker withdrew while it was checked (its consumer timeout) gives no
// result, since it is handed out again. SIGTERM and SIGINT stop it once the
// checks under way are done. Returns 0 after a clean stop; throws
// SpoolError when it cannot start.
int runWork(const WorkSettings& settings);

}  // namespace talvo::spool
