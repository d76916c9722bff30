// checkClaim: a copy under a fresh 8.3 name that no entry has in any case,
// talvo run on it, the stamp proven, the drive cleaned, the copy filed.
#include "spool/upload_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "spool/clock_text.h"
#include "spool/drive_cleanup.h"
#include "spool/sha256.h"
#include "spool/spool_error.h"
#include "spool/stamp_check.h"
#include "spool/upload_claim.h"
#include "spool/upload_copy.h"
#include "spool/upload_folder.h"

namespace talvo::spool {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every entry of the folder, in capitals: a fresh name must differ from all
// of them in any case, since the drive matches names without regard to case.
std::set<std::string> entriesInCapitals(int folder) {
  std::set<std::string> names;
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    int error = errno;
    if (fd >= 0) close(fd);
    throw SpoolError("cannot read the upload folder: " + errnoText(error));
  }
  while (dirent* entry = readdir(dir)) names.insert(upper(entry->d_name));
  closedir(dir);
  return names;
}

std::string freshHostName(std::mt19937_64& random) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (int i = 0; i < 8; ++i) name += kAlphabet[pick(random)];
  return name + ".zip";
}

// The service's copy of the claimed file, new in the drive's upload folder
// under a fresh name of eight letters and digits and the extension ZIP that
// no entry there has in any case.
CheckedCopy makeCopy(const DriveHold& drive, const Claim& claim) {
  CheckedCopy copy;
  std::string folderName = uploadFolderName(drive.descriptor(), drive.root(), true);
  copy.folder =
      posix::UniqueFd(openat(drive.descriptor(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy.folder)
    throw SpoolError("cannot open the upload folder of " + drive.root().string() + ": " + errnoText(errno));
  posix::UniqueFd claimed(open(claim.claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!claimed || !fileIdOf(claimed.get())) throw SpoolError("cannot open the claimed " + claim.claimed.string());
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100 && !copy.file; ++attempt) {
    copy.hostName = freshHostName(random);
    if (entriesInCapitals(copy.folder.get()).contains(upper(copy.hostName))) continue;
    copy.file = copyInto(claimed.get(), copy.folder.get(), copy.hostName);
  }
  if (!copy.file) throw SpoolError("no free name in the upload folder of " + drive.root().string());
  copy.path = drive.root() / folderName / copy.hostName;
  copy.id = *fileIdOf(copy.file.get());
  if (lseek(copy.file.get(), 0, SEEK_SET) != 0) throw SpoolError("cannot read the copy: " + errnoText(errno));
  copy.sha256 = sha256Hex(copy.file.get());
  return copy;
}

}  // namespace

int exitStatusFor(const UploadReport& report) {
  if (!report.error.empty()) return 2;
  switch (report.outcome.verdict) {
    case Verdict::Passed:
      return 0;
    case Verdict::Failed:
    case Verdict::Infected:
      return 1;
    case Verdict::None:
      break;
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
  line["filed_sha256"] =
      report.filedSha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.filedSha256);
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UploadReport checkClaim(const TalvoProgram& talvo, const DriveHold& drive, const Claim& claim, const Folders& folders,
                        bool weakScan) {
  UploadReport report;
  report.file = claim.source.string();
  report.weakScan = weakScan;
  auto begin = std::chrono::steady_clock::now();
  report.started = localTimeWithOffset(std::time(nullptr));
  try {
    // A run that stopped early before this one must not stop this one.
    cleanDrive(drive);
    CheckedCopy copy = makeCopy(drive, claim);
    report.sha256 = copy.sha256;
    report.dosName = "INCOMING\\" + upper(copy.hostName);
    // What the stamp will feed zip, read before the run that stamps.
    auto comment = driveComment(drive.descriptor());
    std::optional<FileId> stamped;
    try {
      TalvoRun run = runTalvo(talvo, drive, report.dosName);
      report.outcome = readOutcome(run.output, report.dosName, run.status);
      report.screen = std::move(run.output);
    } catch (const SpoolError& error) {
      report.outcome = Outcome{};
      report.outcome.message = error.what();
    }
    if (report.outcome.verdict == Verdict::Passed) {
      Stamp stamp = checkStamp(copy, comment);
      if (stamp.id) {
        stamped = stamp.id;
        report.filedSha256 = stamp.sha256;
      } else {
        report.outcome = Outcome{};
        report.outcome.message = "talvo passed the upload, but " + stamp.problem;
      }
    }
    cleanDrive(drive);
    report.filed = fileUpload(claim, copy, report.outcome, folders, stamped);
    if (report.outcome.verdict != Verdict::Passed && report.filed) report.filedSha256 = report.sha256;
    releaseClaim(claim);
  } catch (const SpoolError& error) {
    report.error = error.what();
    report.noSpace = dynamic_cast<const NoSpace*>(&error) != nullptr;
    // Not filed: the upload is still the claim, checked again by the next
    // start of a watching service.
    if (!report.filed && fileIdOf(claim.claimed)) report.filed = claim.claimed;
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return report;
}

UploadReport refusedEntry(const std::filesystem::path& source, const std::string& why, const Folders& folders) {
  UploadReport report;
  report.file = source.string();
  report.started = localTimeWithOffset(std::time(nullptr));
  report.error = why;
  report.filed = source;
  if (folders.rejected) {
    try {
      report.filed = moveEntryInto(source, *folders.rejected);
    } catch (const SpoolError& error) {
      report.error += std::string("; ") + error.what();
    }
  }
  return report;
}

}  // namespace talvo::spool
