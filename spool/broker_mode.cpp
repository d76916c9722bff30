// The broker modes: settings from the options (URL, password file, front-end
// id, CA), the folders checked, and the front-end or worker run with them.
#include "spool/broker_mode.h"

#include <cstdlib>
#include <memory>

#include "spool/broker_frontend.h"
#include "spool/broker_result.h"
#include "spool/broker_work.h"
#include "spool/json_sink.h"
#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;

// check's state folder in broker mode, in the current folder unless --state
// names one: the claims must be on the uploads' filesystem.
constexpr const char* kCheckState = ".talvo-spool";

// Turns the options into the settings that all three modes below start from, and throws SpoolError
// on a bad front-end id or a missing certificate file, before any run begins. options.url must be
// set, as it is dereferenced without a test.
BrokerSettings brokerSettings(const BrokerOptions& options) {
  BrokerSettings settings;
  settings.url = parseBrokerUrl(*options.url, std::getenv("TALVO_BROKER_PASSWORD_FILE"));
  settings.ca = options.ca;
  // The host name passes through the same test as a given id, so a host whose name does not fit
  // must be given one with --frontend. The id also ends the names of the front-end's queues, so
  // two front-ends with one id would name the same queues.
  settings.frontend = options.frontend ? *options.frontend : hostName();
  if (!validFrontendId(settings.frontend))
    throw SpoolError("the front-end id " + settings.frontend +
                     " must be 1 to 64 letters, digits, \"-\", \"_\" or \".\" (use --frontend)");
  if (settings.ca && !fs::is_regular_file(*settings.ca))
    throw SpoolError("no certificate file " + settings.ca->string());
  return settings;
}

}  // namespace

// Runs one check of the given files; a bad setting or folder throws before runBrokerCheck is
// called.
int checkThroughBroker(const BrokerOptions& options, const std::vector<fs::path>& files,
                       const std::optional<fs::path>& state, const Folders& folders,
                       const std::optional<std::string>& json) {
  FrontendSettings settings;
  settings.broker = brokerSettings(options);
  // Made absolute against the current folder: started in /srv/up without a state, it becomes
  // /srv/up/.talvo-spool.
  settings.state = fs::absolute(state ? *state : fs::path(kCheckState));
  settings.folders = folders;
  // Only folders that were named are tested, and they must already exist; an unset one is skipped.
  for (const auto* folder : {&folders.accepted, &folders.rejected, &folders.quarantine})
    if (*folder && !fs::is_directory(**folder)) throw SpoolError("no folder " + (*folder)->string());
  // The settings hold just a raw pointer to the sink, null when no JSON is asked for. This local
  // owns it and must stay in scope until the run returns.
  std::unique_ptr<JsonSink> sink = json ? std::make_unique<JsonSink>(*json) : nullptr;
  settings.json = sink.get();
  return runBrokerCheck(settings, files);
}

// Takes the folders by value, so the defaults filled in below do not reach the caller's copy.
int watchThroughBroker(const BrokerOptions& options, const fs::path& spool, const fs::path& state, Folders folders,
                       const std::optional<std::string>& json) {
  FrontendSettings settings;
  settings.broker = brokerSettings(options);
  settings.state = state;
  // Accepted and rejected files fall back to folders under the state folder; quarantine gets no
  // default and stays unset unless named.
  if (!folders.accepted) folders.accepted = state / "accepted";
  if (!folders.rejected) folders.rejected = state / "rejected";
  settings.folders = folders;
  settings.metrics = options.metrics;
  std::unique_ptr<JsonSink> sink = json ? std::make_unique<JsonSink>(*json) : nullptr;
  settings.json = sink.get();
  return runBrokerWatch(settings, spool);
}

// The worker's side takes no result folders or JSON sink, but its settings go through the same id
// and certificate tests as a front-end's.
int workForBroker(const BrokerOptions& options, int workers, const fs::path& state, const fs::path& defaultDrive,
                  const fs::path& talvo, const fs::path& talvoCommand, bool weakScan) {
  WorkSettings settings;
  settings.broker = brokerSettings(options);
  settings.workers = workers;
  settings.state = state;
  settings.defaultDrive = defaultDrive;
  settings.talvo = {talvo, true};
  settings.talvoCommand = talvoCommand;
  settings.weakScan = weakScan;
  settings.metrics = options.metrics;
  return runWork(settings);
}

}  // namespace talvo::spool
