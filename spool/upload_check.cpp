#include "spool/upload_check.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "spool/drive_cleanup.h"
#include "spool/spool_error.h"
#include "spool/upload_claim.h"

namespace talvo::spool {
namespace {

std::string localTimeWithOffset(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // "+0100" becomes "+01:00", as ISO 8601 writes it in full.
  std::string out = text;
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

}  // namespace

int exitStatusFor(const UploadReport& report) {
  if (!report.error.empty()) return 2;
  switch (report.outcome.verdict) {
    case Verdict::Passed: return 0;
    case Verdict::Failed:
    case Verdict::Infected: return 1;
    case Verdict::None: break;
  }
  return 2;
}

std::string quotedName(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonLine(const UploadReport& report) {
  nlohmann::ordered_json line;
  line["file"] = report.file;
  line["dos_name"] = report.dosName.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.dosName);
  line["verdict"] = verdictName(report.outcome.verdict);
  line["failed_check"] = report.outcome.failedCheck.empty() ? nlohmann::ordered_json()
                                                            : nlohmann::ordered_json(report.outcome.failedCheck);
  line["findings"] = report.outcome.findings;
  line["sha256"] = report.sha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.sha256);
  line["started"] = report.started;
  line["seconds"] = report.seconds;
  line["weak_scan"] = report.weakScan;
  std::string message = !report.error.empty() ? report.error : report.outcome.message;
  line["message"] = message.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(message);
  line["filed"] = report.filed ? nlohmann::ordered_json(report.filed->string()) : nlohmann::ordered_json();
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UploadReport checkUpload(const TalvoProgram& talvo, const DriveHold& drive, const std::filesystem::path& source,
                         const Folders& folders, bool weakScan) {
  UploadReport report;
  report.file = source.string();
  report.weakScan = weakScan;
  auto begin = std::chrono::steady_clock::now();
  report.started = localTimeWithOffset(std::time(nullptr));
  std::optional<Claim> claim;
  try {
    // A run that stopped early before this one must not stop this one.
    cleanDrive(drive);
    claim = claimUpload(drive, source);
    report.sha256 = claim->sha256;
    report.dosName = "INCOMING\\" + claim->dosName;
    auto kept = keepForQuarantine(*claim, folders);
    try {
      TalvoRun run = runTalvo(talvo, drive, report.dosName);
      report.outcome = readOutcome(run.output, report.dosName, run.status);
      report.screen = std::move(run.output);
    } catch (const SpoolError& error) {
      report.outcome = Outcome{};
      report.outcome.message = error.what();
    }
    cleanDrive(drive);
    report.filed = fileUpload(*claim, report.outcome, folders, kept);
  } catch (const UploadRefused& refused) {
    // Not an upload at all (a link, a folder, a device): it is never
    // opened, and the entry itself goes to the rejected folder.
    report.error = refused.what();
    report.filed = source;
    if (folders.rejected) {
      try {
        report.filed = moveEntryInto(source, *folders.rejected);
      } catch (const SpoolError& error) {
        report.error += std::string("; ") + error.what();
      }
    }
  } catch (const SpoolError& error) {
    report.error = error.what();
    std::error_code missing;
    if (!claim && std::filesystem::exists(std::filesystem::symlink_status(source, missing))) report.filed = source;
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return report;
}

}  // namespace talvo::spool
