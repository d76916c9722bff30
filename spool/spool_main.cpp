#include "spool/spool_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spool/broker_mode.h"
#include "spool/descriptor.h"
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

constexpr const char* kUsage =
    "usage: talvo-spool check [--json FILE|-] [--accepted DIR] [--rejected DIR] [--quarantine DIR]\n"
    "                         [--drive DIR] [--state DIR] [--talvo PROGRAM] FILE...\n"
    "       talvo-spool watch SPOOL [--workers N] [--state DIR] [--default-drive DIR]\n"
    "                         [--json FILE|-] [--accepted DIR] [--rejected DIR] [--quarantine DIR]\n"
    "                         [--talvo PROGRAM] [--talvo-command PROGRAM]\n"
    "       talvo-spool work --broker URL [--workers N] [--state DIR] [--default-drive DIR]\n"
    "                         [--talvo PROGRAM] [--talvo-command PROGRAM] [--metrics FILE] [--broker-ca FILE]\n"
    "       talvo-spool watch SPOOL --broker URL [--frontend ID] [--metrics FILE] [--broker-ca FILE] ...\n"
    "       talvo-spool check --broker URL [--frontend ID] [--broker-ca FILE] ... FILE...\n";

struct Options {
  std::string mode;
  std::vector<fs::path> operands;
  std::optional<std::string> json;
  Folders folders;
  std::optional<fs::path> drive, talvo, talvoCommand, state, defaultDrive;
  int workers = 1;
  BrokerOptions broker;
};

class UsageError : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

Options parse(std::span<char* const> arguments) {
  Options options;
  if (arguments.size() < 2) throw UsageError("no command given");
  options.mode = arguments[1];
  if (options.mode != "check" && options.mode != "watch" && options.mode != "work") throw UsageError("unknown command " + options.mode);
  bool operandsOnly = false;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (operandsOnly || !argument.starts_with("--")) {
      options.operands.emplace_back(arguments[i]);
      continue;
    }
    if (argument == "--") {
      operandsOnly = true;
      continue;
    }
    if (i + 1 >= arguments.size()) throw UsageError(std::string(argument) + " needs a value");
    std::string value = arguments[++i];
    if (argument == "--json") options.json = value;
    else if (argument == "--accepted") options.folders.accepted = value;
    else if (argument == "--rejected") options.folders.rejected = value;
    else if (argument == "--quarantine") options.folders.quarantine = value;
    else if (argument == "--drive") options.drive = value;
    else if (argument == "--talvo") options.talvo = value;
    else if (argument == "--talvo-command") options.talvoCommand = value;
    else if (argument == "--state") options.state = value;
    else if (argument == "--default-drive") options.defaultDrive = value;
    else if (takeBrokerOption(options.broker, argument, value)) {
    } else if (argument == "--workers") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.workers);
      if (error != std::errc() || end != value.data() + value.size() || options.workers < 1 || options.workers > 64)
        throw UsageError("--workers needs a number from 1 to 64");
    } else {
      throw UsageError("unknown option " + std::string(argument));
    }
  }
  return options;
}

// A program installed beside talvo-spool, or else the name for PATH.
fs::path besideThis(const char* name) {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path() / name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return name;
}

// The default drive installed with this program (share/talvo/drive beside
// its bin/), or else where the build was told it would be installed.
fs::path installedDefaultDrive() {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path().parent_path() / "share/talvo/drive";
    if (fs::is_directory(beside, error)) return beside;
  }
  return TALVO_DEFAULT_DRIVE;
}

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

int check(const Options& options) {
  if (options.operands.empty()) throw UsageError("no upload given");
  if (options.broker.url)
    return checkThroughBroker(options.broker, options.operands, options.state, options.folders, options.json);
  fs::path root = options.drive ? *options.drive : fs::path(std::getenv("TALVO_ROOT") ? std::getenv("TALVO_ROOT") : ".");
  root = fs::absolute(root).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  if (!fs::is_directory(root)) throw SpoolError("no drive " + root.string());
  if (!fs::exists(root / "COMMAND.COM") && !fs::is_symlink(root / "COMMAND.COM"))
    throw SpoolError("no COMMAND.COM in the drive " + root.string());
  requireFolder(options.folders.accepted, "accepted");
  requireFolder(options.folders.rejected, "rejected");
  requireFolder(options.folders.quarantine, "quarantine");
  for (const auto* folder : {&options.folders.accepted, &options.folders.rejected, &options.folders.quarantine})
    if (*folder && !sameFilesystem(**folder, root))
      throw SpoolError("the folder " + (*folder)->string() + " is on another filesystem than the drive " + root.string());
  {
    // A drive with two upload folders is refused before anything is claimed.
    Descriptor drive(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!drive) throw SpoolError("cannot open the drive " + root.string() + ": " + errnoText(errno));
    uploadFolderName(drive.get(), root, false);
  }
  // The claims go where the drive is: the state folder must be on its
  // filesystem, like the uploads and the operator's folders.
  fs::path state = fs::absolute(options.state ? *options.state : root / kCheckState);
  if (!sameFilesystem(fs::exists(state) ? state : state.parent_path(), root))
    throw SpoolError("the state folder " + state.string() + " is on another filesystem than the drive " + root.string());
  TalvoProgram talvo{options.talvo ? *options.talvo : besideThis("talvo"), false};
  if (access(talvo.program.c_str(), X_OK) != 0) throw SpoolError("cannot run " + talvo.program.string());
  fs::path claims = claimsFolder(state);
  std::unique_ptr<JsonSink> json = options.json ? std::make_unique<JsonSink>(*options.json) : nullptr;

  bool weak = !systemVirusDatabaseInstalled();
  warnWhenWeak(weak);
  int status = 0;
  for (const auto& upload : options.operands) {
    UploadReport report;
    std::optional<Claim> claim;
    try {
      // Claimed at once, then checked when the drive is free.
      claim = claimUpload(claims, fs::absolute(upload));
      // Held for one upload at a time, so that others take turns with it.
      std::unique_ptr<DriveHold> hold;
      try {
        hold = std::make_unique<DriveHold>(root, DriveHold::Wait::Refuse);
      } catch (const DriveBusy& busy) {
        std::fprintf(stderr, "talvo-spool: %s: waiting for it\n", busy.what());
        hold = std::make_unique<DriveHold>(root, DriveHold::Wait::Block);
      }
      report = checkClaim(talvo, *hold, *claim, options.folders, weak);
    } catch (const UploadRefused& refused) {
      report = refusedEntry(fs::absolute(upload), refused.what(), options.folders);
    } catch (const SpoolError& error) {
      report.error = error.what();
      // Where the upload is: still in its place, or claimed and left in the
      // state folder.
      std::error_code missing;
      if (claim) report.filed = claim->claimed;
      else if (fs::exists(fs::symlink_status(upload, missing))) report.filed = fs::absolute(upload);
    }
    report.file = upload.string();
    // talvo's lines went to the capture, so that the outcome can be read
    // from them (with its standard output redirected, talvo prints there and
    // only clears the screen): an operator at a terminal sees them after the run.
    if (isatty(STDERR_FILENO) && !report.screen.empty()) {
      std::fwrite(report.screen.data(), 1, report.screen.size(), stderr);
      std::fflush(stderr);
    }
    std::string message = !report.error.empty() ? report.error : report.outcome.message;
    if (!message.empty()) std::fprintf(stderr, "talvo-spool: %s\n", message.c_str());
    if (json) json->write(jsonLine(report));
    status = std::max(status, exitStatusFor(report));
  }
  return status;
}

int watch(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("watch needs exactly one spool folder");
  if (options.broker.url)
    return watchThroughBroker(options.broker, fs::absolute(options.operands[0]),
                              fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE)), options.folders,
                              options.json);
  WatchSettings settings;
  settings.spool = fs::absolute(options.operands[0]);
  settings.workers = options.workers;
  settings.state = fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE));
  settings.defaultDrive = options.defaultDrive ? *options.defaultDrive : installedDefaultDrive();
  settings.talvo = {options.talvo ? *options.talvo : besideThis("talvo"), true};
  settings.talvoCommand = options.talvoCommand ? *options.talvoCommand : besideThis("talvo-command");
  settings.folders = options.folders;
  if (!settings.folders.accepted) settings.folders.accepted = settings.state / "accepted";
  if (!settings.folders.rejected) settings.folders.rejected = settings.state / "rejected";
  if (access(settings.talvo.program.c_str(), X_OK) != 0) throw SpoolError("cannot run " + settings.talvo.program.string());
  std::unique_ptr<JsonSink> json = options.json ? std::make_unique<JsonSink>(*options.json) : nullptr;
  settings.json = json.get();
  settings.weakScan = !systemVirusDatabaseInstalled();
  warnWhenWeak(settings.weakScan);
  return runWatch(settings);
}

int work(const Options& options) {
  if (!options.operands.empty()) throw UsageError("work takes no operands");
  if (!options.broker.url) throw UsageError("work needs --broker URL");
  fs::path state = fs::absolute(options.state ? *options.state : fs::path(TALVO_SPOOL_STATE));
  fs::path talvo = options.talvo ? *options.talvo : besideThis("talvo");
  if (access(talvo.c_str(), X_OK) != 0) throw SpoolError("cannot run " + talvo.string());
  bool weak = !systemVirusDatabaseInstalled();
  warnWhenWeak(weak);
  return workForBroker(options.broker, options.workers, state,
                       options.defaultDrive ? *options.defaultDrive : installedDefaultDrive(), talvo,
                       options.talvoCommand ? *options.talvoCommand : besideThis("talvo-command"), weak);
}

}  // namespace

int spoolMain(std::span<char* const> arguments) {
  try {
    Options options = parse(arguments);
    if (options.mode == "work") return work(options);
    return options.mode == "check" ? check(options) : watch(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "talvo-spool: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const SpoolError& error) {
    std::fprintf(stderr, "talvo-spool: %s\n", error.what());
    return 2;
  }
}

}  // namespace talvo::spool
