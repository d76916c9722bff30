// The front-end that sends checks to other hosts through the broker: a
// watched spool or named files, filed as a local check files them.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "spool/broker_url.h"
#include "spool/filing.h"
#include "spool/json_sink.h"

namespace talvo::spool {

struct FrontendSettings {
  BrokerSettings broker;        // broker.frontend names this front-end
  std::filesystem::path state;  // its claims, its copies and the ids it filed
  Folders folders;
  JsonSink* json = nullptr;
  std::optional<std::filesystem::path> metrics;  // watch only
};

// A front-end watching a spool: claims uploads as a local watching service
// does (one service a spool, "." names left alone, the claims a stopped
// service left sent first), makes its own copy of each claim in
// STATE/jobs/ID, reads it once, publishes its bytes with their SHA-256
// through the broker and, as each result comes back, files the upload into
// the same folders under the same names, with the same JSON line (and the
// fields worker and deliveries), as a local check. Nothing is forgotten
// before the broker confirms it: with the broker away, uploads wait in the
// state folder and go once it is back. A result that comes twice is filed
// once, across restarts too (STATE/filed-ids). A job dead-lettered after
// the delivery limit, and one whose bytes came to a worker changed, are
// filed with no verdict into quarantine when one is given, else as
// rejected; an upload over the broker's message size is filed with no
// verdict, naming the limit. SIGTERM and SIGINT stop it; uploads without
// their result wait as claims. Returns 0 after a clean stop; throws
// SpoolError when it cannot start.
int runBrokerWatch(const FrontendSettings& settings, const std::filesystem::path& spool);

// The same for the named files: claims each, publishes it, waits for every
// result and files it. Returns 0 when all passed, 1 when any failed or was
// infected, 2 when any has no verdict.
int runBrokerCheck(const FrontendSettings& settings, const std::vector<std::filesystem::path>& files);

}  // namespace talvo::spool
