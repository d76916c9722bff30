// spoolMain: the modes check, watch and work with their option tables, the
// programs and default drive found beside this one.
#include "spool/spool_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "posix/unique_fd.h"
#include "spool/broker_mode.h"
#include "spool/command_line.h"
#include "spool/drive_hold.h"
#include "spool/json_sink.h"
#include "spool/scan_database.h"
#include "spool/spool_error.h"
#include "spool/upload_check.h"
#include "spool/upload_claim.h"
#include "spool/upload_folder.h"
#include "spool/watch.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;

// check's state folder unless --state names one: a hidden folder in the
// drive's root, on the drive's filesystem as the claims must be.
constexpr const char* kCheckState = ".talvo-spool";

// A program installed beside talvo-spool, or else the name for PATH.
fs::path besideThis(const char* name) {
  std::error_code error;
  // The link names the running binary itself, however it was started, so neither the current
  // folder nor the name it was called by matters here.
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path() / name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    // Without a colon, find gives npos and substr takes all that remains. An empty element, as in
    // "/bin::/usr/bin", makes the candidate the bare name, which is looked up in the current
    // folder.
    fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  // Nothing was found. The bare name goes back to the caller, and where the caller tests it with
  // access, that test looks in the current folder, not along PATH again.
  return name;
}

// The default drive installed with this program (share/talvo/drive beside
// its bin/), or else where the build was told it would be installed.
fs::path installedDefaultDrive() {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    // Two steps up from the binary: /usr/local/bin/talvo-spool gives /usr/local, and so
    // /usr/local/share/talvo/drive.
    auto beside = self.parent_path().parent_path() / "share/talvo/drive";
    if (fs::is_directory(beside, error)) return beside;
  }
  return TALVO_DEFAULT_DRIVE;
}

// An option that was not given passes. A folder that was named must exist already, because nothing
// here makes it.
void requireFolder(const std::optional<fs::path>& folder, const char* what) {
  if (folder && !fs::is_directory(*folder)) throw SpoolError(std::string("no ") + what + " folder " + folder->string());
}

void warnWhenWeak(bool weak) {
  if (weak)
    std::fprintf(stderr,
                 "talvo-spool: warning: no virus database in %s: the scan finds only the bundled test signatures "
                 "(install clamav and run freshclam)\n",
                 kSystemVirusDatabase);
}

// A drive of check's, made absolute, with what a drive must hold.
fs::path checkDrive(fs::path root, const Options& options) {
  // The path is tidied as text, without resolving links: "/srv/a/../drive/" becomes "/srv/drive/",
  // and "." becomes the current folder with a slash at its end.
  root = fs::absolute(root).lexically_normal();
  // After a closing slash the last component is empty; taking the parent drops just the slash, so
  // "/srv/drive/" becomes "/srv/drive".
  if (!root.has_filename()) root = root.parent_path();
  if (!fs::is_directory(root)) throw SpoolError("no drive " + root.string());
  // exists follows a link, so a COMMAND.COM that is a link with no target on the host would look
  // absent. Asking is_symlink as well lets such a drive through.
  if (!fs::exists(root / "COMMAND.COM") && !fs::is_symlink(root / "COMMAND.COM"))
    throw SpoolError("no COMMAND.COM in the drive " + root.string());
  // Options not given are skipped. Those given were already found to be folders, since check calls
  // requireFolder on all three before it comes here.
  for (const auto* folder : {&options.folders.accepted, &options.folders.rejected, &options.folders.quarantine})
    if (*folder && !sameFilesystem(**folder, root))
      throw SpoolError("the folder " + (*folder)->string() + " is on another filesystem than the drive " +
                       root.string());
  // A drive with two upload folders is refused before anything is claimed.
  posix::UniqueFd drive(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!drive) throw SpoolError("cannot open the drive " + root.string() + ": " + errnoText(errno));
  // Called for the error it throws; the name it returns is not needed here.
  uploadFolderName(drive.get(), root, false);
  return root;
}

// The first of the drives that no other process holds; when all are held,
// each is tried again every 20 ms until one is free.
std::unique_ptr<DriveHold> holdFreeDrive(const std::vector<fs::path>& roots) {
  // The pause stands in the loop's step, so the first round over the drives starts at once and a
  // wait comes only after a round that found them all held.
  for (bool told = false;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    for (const auto& root : roots) {
      try {
        // The roots are tried in the order given, so an earlier drive is preferred when several
        // are free. An error other than DriveBusy leaves the loop and becomes that upload's error
        // in check.
        return std::make_unique<DriveHold>(root, DriveHold::Wait::Refuse);
      } catch (const DriveBusy& busy) {
        // With a single drive this is true the first time it is busy, so that case ends in one
        // blocking hold and never polls. With several drives a blocking hold on one would miss
        // another that comes free sooner.
        if (!told && roots.size() == 1) {
          // One drive: waiting for it is all there is to do.
          std::fprintf(stderr, "talvo-spool: %s: waiting for it\n", busy.what());
          return std::make_unique<DriveHold>(root, DriveHold::Wait::Block);
        }
      }
    }
    if (!told) std::fprintf(stderr, "talvo-spool: every drive is held by another process: waiting for one\n");
    // The message is printed once, however many rounds the wait takes.
    told = true;
  }
}

// The settings are tested before the loop, where a SpoolError ends the run through spoolMain with
// status 2 and no upload claimed. Inside the loop a SpoolError costs only the upload at hand, and
// the next one is still tried.
int check(const Options& options) {
  if (options.operands.empty()) throw UsageError("no upload given");
  // The broker path leaves before the tests of drives, talvo and state folder below, which concern
  // checking on this host.
  if (options.broker.url)
    return checkThroughBroker(options.broker, options.operands, options.state, options.folders, options.json);
  requireFolder(options.folders.accepted, "accepted");
  requireFolder(options.folders.rejected, "rejected");
  requireFolder(options.folders.quarantine, "quarantine");
  std::vector<fs::path> roots;
  // TALVO_ROOT, and after it the current folder, count only when no --drive was given.
  if (options.drives.empty())
    roots.push_back(checkDrive(std::getenv("TALVO_ROOT") ? std::getenv("TALVO_ROOT") : ".", options));
  for (const auto& drive : options.drives) roots.push_back(checkDrive(drive, options));
  // The first drive is the yardstick: the others and the state folder must share its filesystem,
  // and the default state folder lies in it. This is a reference into roots, so roots must not
  // grow after this line.
  const fs::path& root = roots.front();
  for (const auto& other : roots)
    if (!sameFilesystem(other, root))
      throw SpoolError("the drive " + other.string() + " is on another filesystem than the drive " + root.string());
  // The claims go where the drives are: the state folder must be on their
  // filesystem, like the uploads and the operator's folders.
  fs::path state = fs::absolute(options.state ? *options.state : root / kCheckState);
  // A state folder that does not exist yet is judged by its parent, whose filesystem a folder made
  // there would share.
  if (!sameFilesystem(fs::exists(state) ? state : state.parent_path(), root))
    throw SpoolError("the state folder " + state.string() + " is on another filesystem than the drive " +
                     root.string());
  // The false leaves talvo in this process's session, where an interrupt typed at the terminal can
  // reach it as well; watch passes true.
  TalvoProgram talvo{options.talvo ? *options.talvo : besideThis("talvo"), false};
  if (access(talvo.program.c_str(), X_OK) != 0) throw SpoolError("cannot run " + talvo.program.string());
  fs::path claims = claimsFolder(state);
  std::unique_ptr<JsonSink> json = options.json ? std::make_unique<JsonSink>(*options.json) : nullptr;

  // Asked once for the run, so that each upload is checked with the same answer even if a database
  // is installed meanwhile.
  bool weak = !systemVirusDatabaseInstalled();
  warnWhenWeak(weak);
  int status = 0;
  for (const auto& upload : options.operands) {
    UploadReport report;
    // Declared outside the try block so that the SpoolError handler can tell a failure before the
    // claim from one after it.
    std::optional<Claim> claim;
    try {
      // Claimed at once, then checked when the drive is free.
      claim = claimUpload(claims, fs::absolute(upload));
      // A drive is held for one upload at a time, so that others take
      // turns with it; of several, the first free one.
      auto hold = holdFreeDrive(roots);
      // The hold ends with the try block, so the drive is free again before the report is printed
      // and the next upload is claimed.
      report = checkClaim(talvo, *hold, *claim, options.folders, weak);
    } catch (const UploadRefused& refused) {
      // UploadRefused derives from SpoolError, so its handler must stand first, or a refused entry
      // would be reported as a failure of the service.
      report = refusedEntry(fs::absolute(upload), refused.what(), options.folders);
    } catch (const SpoolError& error) {
      report.error = error.what();
      // Where the upload is: still in its place, or claimed and left in the
      // state folder.
      std::error_code missing;
      // Once claimed, the upload is no longer looked for under its old name. Otherwise
      // symlink_status looks at the entry itself, so a link with a missing target still counts as
      // present; if nothing is there, filed keeps its initial value.
      if (claim)
        report.filed = claim->claimed;
      else if (fs::exists(fs::symlink_status(upload, missing)))
        report.filed = fs::absolute(upload);
    }
    // Set after the handlers, because a refusal replaces the whole report. The name is the operand
    // as it was given, not the absolute path.
    report.file = upload.string();
    // talvo's lines went to the capture, so that the outcome can be read
    // from them (with its standard output redirected, talvo prints there and
    // only clears the screen): an operator at a terminal sees them after the run.
    if (isatty(STDERR_FILENO) && !report.screen.empty()) {
      std::fwrite(report.screen.data(), 1, report.screen.size(), stderr);
      std::fflush(stderr);
    }
    // An error of the service takes precedence over the message of the check's outcome.
    std::string message = !report.error.empty() ? report.error : report.outcome.message;
    if (!message.empty()) std::fprintf(stderr, "talvo-spool: %s\n", message.c_str());
    if (json) json->write(jsonLine(report));
    // The worst upload decides: statuses 0, 2 and 1 in turn leave 2, and a later pass cannot lower
    // it.
    status = std::max(status, exitStatusFor(report));
  }
  return status;
}

int watch(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("watch needs exactly one spool folder");
  if (options.broker.url)
    return watchThroughBroker(options.broker, fs::absolute(options.operands[0]),
                              fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE)),
                              options.folders, options.json);
  WatchSettings settings;
  settings.spool = fs::absolute(options.operands[0]);
  settings.workers = options.workers;
  settings.state = fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE));
  settings.defaultDrive = options.defaultDrive ? *options.defaultDrive : installedDefaultDrive();
  // The true gives each talvo a session of its own through setsid in runTalvo, so an interrupt
  // typed at the watcher's terminal does not reach a check in progress.
  settings.talvo = {options.talvo ? *options.talvo : besideThis("talvo"), true};
  settings.talvoCommand = options.talvoCommand ? *options.talvoCommand : besideThis("talvo-command");
  settings.folders = options.folders;
  // Unlike check, watch gives accepted and rejected uploads a default place in the state folder.
  // The quarantine folder gets none, so it stays unset unless the option names it.
  if (!settings.folders.accepted) settings.folders.accepted = settings.state / "accepted";
  if (!settings.folders.rejected) settings.folders.rejected = settings.state / "rejected";
  if (access(settings.talvo.program.c_str(), X_OK) != 0)
    throw SpoolError("cannot run " + settings.talvo.program.string());
  std::unique_ptr<JsonSink> json = options.json ? std::make_unique<JsonSink>(*options.json) : nullptr;
  // A borrowed pointer, null without --json. The sink is owned by the local above, which lives
  // until runWatch has returned.
  settings.json = json.get();
  settings.weakScan = !systemVirusDatabaseInstalled();
  warnWhenWeak(settings.weakScan);
  return runWatch(settings);
}

int work(const Options& options) {
  if (!options.operands.empty()) throw UsageError("work takes no operands");
  // The option table cannot mark an option as required, so the mode tests for it here; the
  // UsageError makes spoolMain print the usage and return 64.
  if (!options.broker.url) throw UsageError("work needs --broker URL");
  fs::path state = fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE));
  fs::path talvo = options.talvo ? *options.talvo : besideThis("talvo");
  // Tested before any job is taken from the broker, so that a worker without a talvo to run
  // refuses to start.
  if (access(talvo.c_str(), X_OK) != 0) throw SpoolError("cannot run " + talvo.string());
  bool weak = !systemVirusDatabaseInstalled();
  warnWhenWeak(weak);
  return workForBroker(options.broker, options.workers, state,
                       options.defaultDrive ? *options.defaultDrive : installedDefaultDrive(), talvo,
                       options.talvoCommand ? *options.talvoCommand : besideThis("talvo-command"), weak);
}

// sysexits' EX_USAGE: the command line itself is wrong. 2 stays the
// status of an upload without a verdict.
constexpr int kUsageStatus = 64;

void setJson(Options& options, std::string_view value) { options.json = std::string(value); }
void setAccepted(Options& options, std::string_view value) { options.folders.accepted = value; }
void setRejected(Options& options, std::string_view value) { options.folders.rejected = value; }
void setQuarantine(Options& options, std::string_view value) { options.folders.quarantine = value; }
// The one setter that adds instead of replacing: repeated --drive options build the list that
// holdFreeDrive tries in order.
void setDrive(Options& options, std::string_view value) { options.drives.emplace_back(value); }
void setState(Options& options, std::string_view value) { options.state = value; }
void setTalvo(Options& options, std::string_view value) { options.talvo = value; }
void setTalvoCommand(Options& options, std::string_view value) { options.talvoCommand = value; }
void setDefaultDrive(Options& options, std::string_view value) { options.defaultDrive = value; }
void setBroker(Options& options, std::string_view value) { options.broker.url = std::string(value); }
void setFrontend(Options& options, std::string_view value) { options.broker.frontend = std::string(value); }
void setBrokerCa(Options& options, std::string_view value) { options.broker.ca = value; }
void setMetrics(Options& options, std::string_view value) { options.broker.metrics = value; }
void setWorkers(Options& options, std::string_view value) {
  // from_chars stops at the first character that is not part of the number, so the end must be
  // checked too: "8x" reads as 8 but is refused for the x left over. "+4" and " 4" fail at once,
  // and a number too large for the type comes back as an error.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.workers);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || options.workers < 1 ||
      options.workers > 64)
    throw UsageError("--workers needs a number from 1 to 64");
}

// Entries that mean the same in several modes are defined once and shared by the tables below.
// --state is written out in each table because its help text differs by mode.
constexpr OptionEntry kJson{"json", "FILE|-", "one JSON line an upload, appended to FILE or written to standard output",
                            setJson};
constexpr OptionEntry kAccepted{"accepted", "DIR", "where passed uploads are filed", setAccepted};
constexpr OptionEntry kRejected{"rejected", "DIR", "where failed uploads and those without a verdict are filed",
                                setRejected};
constexpr OptionEntry kQuarantine{"quarantine", "DIR", "where infected uploads are filed (without it they are deleted)",
                                  setQuarantine};
constexpr OptionEntry kTalvo{"talvo", "PROGRAM", "the talvo to run (default: the one beside talvo-spool)", setTalvo};
constexpr OptionEntry kWorkers{"workers", "N", "drives checking side by side, 1 to 64 (default 1)", setWorkers};
constexpr OptionEntry kDefaultDrive{
    "default-drive", "DIR", "what each drive is laid out from, clamd.cfg included (default: the installed drive)",
    setDefaultDrive};
constexpr OptionEntry kTalvoCommand{"talvo-command", "PROGRAM",
                                    "what each drive's COMMAND.COM links to (default: the one beside talvo-spool)",
                                    setTalvoCommand};
constexpr OptionEntry kBroker{"broker", "URL", "check through the RabbitMQ broker at URL (amqp:// or amqps://)",
                              setBroker};
constexpr OptionEntry kFrontend{"frontend", "ID", "this front-end's id at the broker (default: the host name)",
                                setFrontend};
constexpr OptionEntry kBrokerCa{"broker-ca", "FILE", "the certificates an amqps:// broker is verified with",
                                setBrokerCa};
constexpr OptionEntry kMetrics{"metrics", "FILE", "where the counts of the broker's jobs are written", setMetrics};

// There is no --workers here, since check takes its uploads one after another; several drives only
// give it more chances of a free one.
constexpr std::array kCheckOptions = {
    kJson,
    kAccepted,
    kRejected,
    kQuarantine,
    OptionEntry{"drive", "DIR",
                "a drive to check on, given again for more drives (default: TALVO_ROOT or the current folder)",
                setDrive},
    OptionEntry{"state", "DIR", "where uploads are claimed (default: .talvo-spool in the drive)", setState},
    kTalvo,
    kBroker,
    kFrontend,
    kBrokerCa,
};

// There is no --drive here: the drives are laid out in the state folder from --default-drive.
constexpr std::array kWatchOptions = {
    kWorkers,
    OptionEntry{"state", "DIR", "the service's folder: its drives and claims (default " TALVO_SPOOL_STATE ")",
                setState},
    kDefaultDrive,
    kJson,
    kAccepted,
    kRejected,
    kQuarantine,
    kTalvo,
    kTalvoCommand,
    kBroker,
    kFrontend,
    kMetrics,
    kBrokerCa,
};

// The options for JSON lines and for filing folders are absent, as workForBroker is handed
// neither.
constexpr std::array kWorkOptions = {
    kBroker,
    kWorkers,
    OptionEntry{"state", "DIR", "the worker's folder: its drives (default " TALVO_SPOOL_STATE ")", setState},
    kDefaultDrive,
    kTalvo,
    kTalvoCommand,
    kMetrics,
    kBrokerCa,
};

// Parsing, the help and the usage text all read this table, and spoolMain runs a mode through its
// last field, so a new mode needs its entry here and its own option table.
constexpr std::array kModes = {
    ModeEntry{"check", "FILE...", "Checks each upload in turn on one drive, files it and reports it.", kCheckOptions,
              check},
    ModeEntry{"watch", "SPOOL", "Checks every upload that arrives in SPOOL, one drive a worker, until it is stopped.",
              kWatchOptions, watch},
    ModeEntry{"work", "", "Checks the uploads that the broker given by --broker hands out, until it is stopped.",
              kWorkOptions, work},
};

}  // namespace

int spoolMain(std::span<char* const> arguments) {
  try {
    CommandLine line = parseCommandLine(arguments, kModes);
    switch (line.action) {
      case CommandLine::Action::Help:
        // The help string is a temporary, but it lives until the end of the whole statement, so
        // its c_str() is valid while fputs reads it.
        std::fputs(line.mode ? modeHelp(*line.mode).c_str() : usageText(kModes).c_str(), stdout);
        return 0;
      case CommandLine::Action::Version:
        std::printf("talvo-spool %s\n", TALVO_VERSION);
        return 0;
      case CommandLine::Action::Run:
        break;
    }
    // The mode is used without a test: an action of Run must come with a mode set, whereas for
    // Help it may be null.
    return line.mode->run(line.options);
  } catch (const UsageError& error) {
    // A UsageError thrown by a mode itself, such as check without an upload, arrives here just as
    // one from the parser does.
    std::fprintf(stderr, "talvo-spool: %s\n%s", error.what(), usageText(kModes).c_str());
    return kUsageStatus;
  } catch (const SpoolError& error) {
    std::fprintf(stderr, "talvo-spool: %s\n", error.what());
    return 2;
  }
}

}  // namespace talvo::spool
