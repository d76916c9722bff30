// runWatch: inotify on the spool, signals through a signalfd, a work queue
// for the workers' drives, and a wait that backs off while space is short.
#include "spool/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"
#include "spool/clock_text.h"
#include "spool/drive_cleanup.h"
#include "spool/drive_hold.h"
#include "spool/spool_error.h"
#include "spool/spool_watch.h"
#include "spool/upload_check.h"
#include "spool/upload_claim.h"
#include "spool/upload_folder.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBatchFiles[] = {"pktest.bat", "pkunzipb.bat", "mcscan.bat"};

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The device of the folder, or of its nearest existing parent when it is
// still to be made.
dev_t deviceOf(fs::path path) {
  path = fs::absolute(path);
  for (;;) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return status.st_dev;
    if (!path.has_relative_path()) throw SpoolError("cannot find " + path.string());
    path = path.parent_path();
  }
}

void makeFolder(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw SpoolError("cannot make " + path.string() + ": " + error.message());
}

fs::path drivePath(const fs::path& state, int n) { return state / ("drive-" + std::to_string(n)); }

}  // namespace

// The default drive's files are copied anew at every start, so that an
// operator's edit reaches every drive; the result log stays. What a stopped
// run left in the drive's upload folder is only ever the service's own copy
// of a claim, which is checked again from the claim: it goes.
void layOutDrive(const fs::path& drive, int root, const WatchSettings& settings) {
  for (const auto& entry : fs::directory_iterator(settings.defaultDrive)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    // Removed first: a copy made read-only cannot be written over.
    std::error_code error;
    fs::remove(drive / entry.path().filename(), error);
    fs::copy_file(entry.path(), drive / entry.path().filename(), error);
    if (error)
      throw SpoolError("cannot copy " + entry.path().string() + " into " + drive.string() + ": " + error.message());
  }
  auto command = drive / "COMMAND.COM";
  std::error_code error;
  fs::remove(command, error);
  fs::create_symlink(fs::absolute(settings.talvoCommand), command, error);
  if (error) throw SpoolError("cannot link " + command.string() + ": " + error.message());
  auto uploads = drive / uploadFolderName(root, drive, true);
  for (const auto& entry : fs::directory_iterator(uploads)) {
    fs::remove_all(entry.path(), error);
    if (error) throw SpoolError("cannot remove " + entry.path().string() + ": " + error.message());
  }
}

namespace {

// An earlier form of the service claimed an upload into the drive's upload
// folder itself, recording its source in STATE/drive-N.claim: an upload
// that a stopped run of it left there, whose source is gone, becomes a
// claim; one whose source is still there (a link) is checked from the spool.
void adoptEarlierClaim(const fs::path& drive, int root, const fs::path& record, const fs::path& claims) {
  std::error_code error;
  if (!fs::exists(record, error)) return;
  std::ifstream in(record);
  std::string source;
  std::getline(in, source);
  auto uploads = uploadFolderName(root, drive, false);
  if (!source.empty() && !uploads.empty() && !fs::exists(fs::symlink_status(source, error)))
    for (const auto& entry : fs::directory_iterator(drive / uploads, error))
      if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
        claimUpload(claims, entry.path(), fs::path(source));
        break;
      }
  fs::remove(record, error);
}

// The claims waiting to be checked, in the order they were claimed.
class WorkQueue {
 public:
  void push(Claim claim) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiting_.push_back(std::move(claim));
    ready_.notify_one();
  }
  // The next claim, or nothing once the service stops.
  std::optional<Claim> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return std::nullopt;
    auto claim = std::move(waiting_.front());
    waiting_.pop_front();
    return claim;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Claim> waiting_;
  bool stopping_ = false;
};

// What waits for space: the claims whose check failed for want of it, and
// the uploads that could not be claimed for the same reason (they are still
// in the spool, which is swept for them). Both are tried again, without a
// restart, after a wait that doubles from one second to a minute for as long
// as the attempts keep failing. A worker's report wakes the main thread
// through an eventfd.
class SpaceWait {
 public:
  SpaceWait() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw SpoolError("cannot make an eventfd: " + errnoText(errno));
  }
  int descriptor() const { return wake_.get(); }
  void add(Claim claim) {
    std::lock_guard lock(mutex_);
    claims_.push_back(std::move(claim));
    signal();
  }
  void sweepSpool() {
    std::lock_guard lock(mutex_);
    sweep_ = true;
    signal();
  }
  // A check or claim went through: the next wait starts short again.
  void recovered() {
    std::lock_guard lock(mutex_);
    rounds_ = 0;
  }
  bool pending() {
    std::lock_guard lock(mutex_);
    return !claims_.empty() || sweep_;
  }
  std::chrono::milliseconds backoff() {
    std::lock_guard lock(mutex_);
    return std::min(std::chrono::milliseconds(1000L << std::min(rounds_, 6)), std::chrono::milliseconds(60000));
  }
  // What waits, taken for another attempt; whether the spool is to be swept.
  std::vector<Claim> take(bool& sweep) {
    std::lock_guard lock(mutex_);
    ++rounds_;
    sweep = std::exchange(sweep_, false);
    return std::exchange(claims_, {});
  }
  void drain() const {
    std::uint64_t count = 0;
    while (read(wake_.get(), &count, sizeof count) > 0) {
    }
  }

 private:
  void signal() {
    std::uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof one) < 0) {
      // A counter at its limit wakes the main thread all the same.
    }
  }

  posix::UniqueFd wake_;
  std::mutex mutex_;
  std::vector<Claim> claims_;
  bool sweep_ = false;
  int rounds_ = 0;
};

bool isUploadName(std::string_view name) { return !name.empty() && name[0] != '.'; }

// One progress line and one JSON line for an upload.
void report(const UploadReport& report, const std::string& where, const WatchSettings& settings, std::mutex& printing) {
  if (report.noSpace) {
    // Not done with: it is tried again, and has its JSON line once it is.
    std::lock_guard lock(printing);
    std::fprintf(stdout, "%s %s waiting for space %s: %s\n", clockNow().c_str(), where.c_str(),
                 quotedName(report.file).c_str(), report.error.c_str());
    std::fflush(stdout);
    return;
  }
  if (settings.json) {
    try {
      settings.json->write(jsonLine(report));
    } catch (const SpoolError& failure) {
      std::lock_guard lock(printing);
      std::fprintf(stderr, "talvo-spool: %s\n", failure.what());
    }
  }
  std::string verdict(verdictName(report.outcome.verdict));
  if (!report.outcome.failedCheck.empty()) verdict += " (" + report.outcome.failedCheck + ")";
  std::string message = !report.error.empty() ? report.error : report.outcome.message;
  std::lock_guard lock(printing);
  std::fprintf(stdout, "%s %s %s %s %.1fs%s%s\n", clockNow().c_str(), where.c_str(), verdict.c_str(),
               quotedName(report.file).c_str(), report.seconds, message.empty() ? "" : ": ", message.c_str());
  std::fflush(stdout);
}

// What the main thread and the workers share.
struct Service {
  const WatchSettings& settings;
  fs::path claims;
  WorkQueue queue;
  SpaceWait space;
  // Keeps each progress line whole.
  std::mutex printing;
};

// Claims an upload that has arrived, at once, so that its name in the spool
// is free for the next one; an entry that is not an upload is filed as
// refused. One that is gone already (claimed by a check, or moved away) is
// no upload any more.
void take(const fs::path& source, Service& service) {
  const auto& settings = service.settings;
  try {
    service.queue.push(claimUpload(service.claims, source));
  } catch (const UploadRefused& refused) {
    report(refusedEntry(source, refused.what(), settings.folders), "spool", settings, service.printing);
    return;
  } catch (const NoSpace& failure) {
    // Still in the spool: swept again once there may be space.
    UploadReport waiting;
    waiting.file = source.string();
    waiting.error = failure.what();
    waiting.noSpace = true;
    report(waiting, "spool", settings, service.printing);
    service.space.sweepSpool();
    return;
  } catch (const SpoolError& failure) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(source, error))) return;
    UploadReport failed;
    failed.file = source.string();
    failed.error = failure.what();
    failed.filed = source;
    report(failed, "spool", settings, service.printing);
  }
}

void sweep(Service& service) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(service.settings.spool)) {
    std::error_code error;
    if (isUploadName(entry.path().filename().string()) &&
        entry.symlink_status(error).type() != fs::file_type::directory)
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) take(path, service);
}

void work(int n, const DriveHold& drive, Service& service) {
  const auto& settings = service.settings;
  while (auto claim = service.queue.pop()) {
    UploadReport checked = checkClaim(settings.talvo, drive, *claim, settings.folders, settings.weakScan);
    report(checked, "drive-" + std::to_string(n), settings, service.printing);
    if (checked.noSpace)
      service.space.add(std::move(*claim));
    else
      service.space.recovered();
  }
}

// Everything the settings name is checked before anything is made.
void checkSettings(const WatchSettings& settings) {
  if (!isDirectory(settings.spool)) throw SpoolError("no spool folder " + settings.spool.string());
  for (const char* name : kBatchFiles)
    if (!fs::exists(settings.defaultDrive / name))
      throw SpoolError("no default drive in " + settings.defaultDrive.string() + " (" + name + " is missing)");
  if (!fs::exists(settings.talvoCommand)) throw SpoolError("no command interpreter " + settings.talvoCommand.string());
  if (settings.workers < 1) throw SpoolError("--workers needs a number of at least 1");
  dev_t device = deviceOf(settings.state);
  if (deviceOf(settings.spool) != device)
    throw SpoolError("the spool " + settings.spool.string() + " is on another filesystem than the drives in " +
                     settings.state.string() + ": uploads cannot be moved into its claims");
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder && deviceOf(**folder) != device)
      throw SpoolError("the folder " + (*folder)->string() + " is on another filesystem than the drives in " +
                       settings.state.string());
}

// The state folder and its drives, each held for as long as the service runs.
struct DriveHolds {
  std::unique_ptr<DriveHold> state;
  std::vector<std::unique_ptr<DriveHold>> drives;  // drive-N at N - 1
};

// Holds the state folder and the drives that are there already, so that one
// another process holds, or a drive with two upload folders, is refused
// before anything changes.
DriveHolds holdWhatExists(const WatchSettings& settings) {
  DriveHolds holds;
  holds.drives.resize(static_cast<std::size_t>(settings.workers));
  if (!isDirectory(settings.state)) return holds;
  holds.state = std::make_unique<DriveHold>(settings.state, DriveHold::Wait::Refuse);
  for (int n = 1; n <= settings.workers; ++n)
    if (isDirectory(drivePath(settings.state, n))) {
      auto& hold = holds.drives[n - 1];
      hold = std::make_unique<DriveHold>(drivePath(settings.state, n), DriveHold::Wait::Refuse);
      uploadFolderName(hold->descriptor(), hold->root(), false);
    }
  return holds;
}

// Makes the state folder and the operator's folders where they are missing,
// and gives back the claims folder.
fs::path makeFolders(const WatchSettings& settings, DriveHolds& holds) {
  makeFolder(settings.state);
  if (!holds.state) holds.state = std::make_unique<DriveHold>(settings.state, DriveHold::Wait::Refuse);
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder) makeFolder(**folder);
  return claimsFolder(settings.state);
}

// Each drive made and held where it is missing, what an earlier form of the
// service left in it claimed, then laid out afresh and cleaned.
void prepareDrives(const WatchSettings& settings, DriveHolds& holds, const fs::path& claims) {
  for (int n = 1; n <= settings.workers; ++n) {
    auto root = drivePath(settings.state, n);
    auto& hold = holds.drives[n - 1];
    if (!hold) {
      makeFolder(root);
      hold = std::make_unique<DriveHold>(root, DriveHold::Wait::Refuse);
    }
    adoptEarlierClaim(root, hold->descriptor(), settings.state / ("drive-" + std::to_string(n) + ".claim"), claims);
    layOutDrive(root, hold->descriptor(), settings);
    cleanDrive(*hold);
  }
}

void printNow(Service& service, const std::string& line) {
  std::lock_guard lock(service.printing);
  std::fprintf(stdout, "%s %s\n", clockNow().c_str(), line.c_str());
  std::fflush(stdout);
}

// What a stopped service had claimed is checked first, from the claims
// folder, once each; then what waits in the spool.
void takeWhatWaits(Service& service) {
  for (auto& claim : leftClaims(service.claims)) service.queue.push(std::move(claim));
  sweep(service);
}

// One signal: SIGHUP reopens the JSON file, any other stops the service.
// Gives whether the service goes on.
bool takeSignal(const SpoolWatch& watch, Service& service) {
  signalfd_siginfo info{};
  ssize_t got = read(watch.signals(), &info, sizeof info);
  if (got <= 0) return true;
  if (info.ssi_signo != SIGHUP) {
    // No check starts after this line.
    service.queue.stop();
    printNow(service, "stopping once the checks under way are done");
    return false;
  }
  // A rotation renamed the JSON file: the next line goes to a new one.
  if (service.settings.json) {
    try {
      service.settings.json->reopen();
    } catch (const SpoolError& failure) {
      std::lock_guard lock(service.printing);
      std::fprintf(stderr, "talvo-spool: %s\n", failure.what());
    }
  }
  return true;
}

// Takes each upload that the spool's events name.
void takeArrivals(const SpoolWatch& watch, Service& service) {
  alignas(inotify_event) char buffer[16384];
  ssize_t got = read(watch.arrivals(), buffer, sizeof buffer);
  for (ssize_t at = 0; got > 0 && at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    // An overflowed queue lost events: a sweep finds what they named.
    if (event->mask & IN_Q_OVERFLOW) sweep(service);
    if (event->len == 0 || (event->mask & IN_ISDIR) || !isUploadName(event->name)) continue;
    take(service.settings.spool / event->name, service);
  }
}

// When what waits for space is tried again.
class SpaceRetry {
 public:
  using Clock = std::chrono::steady_clock;

  // The poll timeout in milliseconds until the retry; -1 when none is due.
  int timeout() const {
    if (!due_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  // What waits is tried again once its wait is over; a new wait starts
  // whenever something waits and none is running.
  void retryWhenDue(Service& service) {
    if (due_ && Clock::now() >= at_) {
      due_ = false;
      bool sweepAgain = false;
      for (auto& claim : service.space.take(sweepAgain)) service.queue.push(std::move(claim));
      if (sweepAgain) sweep(service);
    }
    if (!due_ && service.space.pending()) {
      due_ = true;
      at_ = Clock::now() + service.space.backoff();
    }
  }

 private:
  bool due_ = false;
  Clock::time_point at_{};
};

// One worker a drive, each checking claims from the queue. When they go, no
// check starts any more, and those under way are waited for.
class Workers {
 public:
  Workers(const DriveHolds& holds, Service& service) : service_(service) {
    for (int n = 1; n <= service.settings.workers; ++n)
      threads_.emplace_back([&holds, &service, n] { work(n, *holds.drives[n - 1], service); });
  }
  ~Workers() { service_.queue.stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  Service& service_;
  std::vector<std::jthread> threads_;  // joined after the queue has stopped
};

// The main thread's work while the workers check: arrivals, retries and
// signals, until a signal stops the service (or the wait itself fails).
void serve(const SpoolWatch& watch, Service& service) {
  SpaceRetry retry;
  for (bool running = true; running;) {
    pollfd waits[3] = {
        {watch.arrivals(), POLLIN, 0}, {watch.signals(), POLLIN, 0}, {service.space.descriptor(), POLLIN, 0}};
    if (poll(waits, 3, retry.timeout()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[2].revents & POLLIN) service.space.drain();
    retry.retryWhenDue(service);
    if (waits[1].revents & POLLIN) running = takeSignal(watch, service);
    if (running && (waits[0].revents & POLLIN)) takeArrivals(watch, service);
  }
}

}  // namespace

int runWatch(const WatchSettings& settings) {
  checkSettings(settings);
  posix::UniqueFd spoolLock = lockSpool(settings.spool);
  DriveHolds holds = holdWhatExists(settings);
  fs::path claims = makeFolders(settings, holds);
  prepareDrives(settings, holds, claims);
  SpoolWatch watch(settings.spool, {SIGTERM, SIGINT, SIGHUP});
  Service service{settings, claims, {}, {}, {}};
  takeWhatWaits(service);
  printNow(service, "watching " + settings.spool.string() + " with " + std::to_string(settings.workers) + " worker" +
                        (settings.workers == 1 ? "" : "s"));
  {
    Workers workers(holds, service);
    serve(watch, service);
  }
  printNow(service, "stopped");
  return 0;
}

}  // namespace talvo::spool
