#include "spool/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "spool/drive_cleanup.h"
#include "spool/drive_hold.h"
#include "spool/spool_error.h"
#include "spool/upload_check.h"
#include "spool/upload_claim.h"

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
    struct stat status{};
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
fs::path claimRecord(const fs::path& state, int n) { return state / ("drive-" + std::to_string(n) + ".claim"); }

// The default drive's files are copied anew at every start, so that an
// operator's edit reaches every drive; the result log stays.
void layOutDrive(const fs::path& drive, const WatchSettings& settings) {
  for (const auto& entry : fs::directory_iterator(settings.defaultDrive)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    // Removed first: a copy made read-only cannot be written over.
    std::error_code error;
    fs::remove(drive / entry.path().filename(), error);
    fs::copy_file(entry.path(), drive / entry.path().filename(), error);
    if (error) throw SpoolError("cannot copy " + entry.path().string() + " into " + drive.string() + ": " + error.message());
  }
  auto command = drive / "COMMAND.COM";
  std::error_code error;
  fs::remove(command, error);
  fs::create_symlink(fs::absolute(settings.talvoCommand), command, error);
  if (error) throw SpoolError("cannot link " + command.string() + ": " + error.message());
  makeFolder(drive / kIncomingFolder);
}

// Puts back what a stopped run left in a drive's upload folder: an upload
// whose source is gone goes back to it, so that it is checked again; one
// whose source is still there (a link) is dropped, since the source is
// checked again anyway.
void recoverDrive(const fs::path& drive, const fs::path& record, const fs::path& spool) {
  std::optional<fs::path> source;
  if (std::ifstream in(record); in) {
    std::string line;
    if (std::getline(in, line) && !line.empty()) source = fs::path(line);
  }
  for (const auto& entry : fs::directory_iterator(drive / kIncomingFolder)) {
    std::error_code error;
    fs::path back = source && !fs::exists(fs::symlink_status(*source, error)) ? *source : fs::path();
    if (back.empty() && !source) {
      // No record of its source: it goes into the spool under its own name.
      back = spool / entry.path().filename();
      if (fs::exists(fs::symlink_status(back, error))) back.clear();
    }
    if (!back.empty() && renameat2(AT_FDCWD, entry.path().c_str(), AT_FDCWD, back.c_str(), RENAME_NOREPLACE) == 0) {
      source.reset();
      continue;
    }
    fs::remove(entry.path(), error);
  }
  std::error_code error;
  fs::remove(record, error);
}

void writeRecord(const fs::path& record, const fs::path& source) {
  auto temporary = record;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << source.string() << '\n';
    if (!out.flush()) throw SpoolError("cannot write " + record.string());
  }
  if (rename(temporary.c_str(), record.c_str()) != 0) throw SpoolError("cannot write " + record.string());
}

std::string clockNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The uploads waiting and under way; a name is queued at most once.
class WorkQueue {
 public:
  void push(const fs::path& path) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !known_.insert(path).second) return;
    waiting_.push_back(path);
    ready_.notify_one();
  }
  // The next upload, or nothing once the service stops.
  std::optional<fs::path> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return std::nullopt;
    auto path = waiting_.front();
    waiting_.pop_front();
    return path;
  }
  void done(const fs::path& path) {
    std::lock_guard lock(mutex_);
    known_.erase(path);
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<fs::path> waiting_;
  std::set<fs::path> known_;
  bool stopping_ = false;
};

bool isUploadName(std::string_view name) { return !name.empty() && name[0] != '.'; }

void sweep(const fs::path& spool, WorkQueue& queue) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(spool)) {
    std::error_code error;
    if (isUploadName(entry.path().filename().string()) && entry.symlink_status(error).type() != fs::file_type::directory)
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) queue.push(path);
}

void work(int n, const DriveHold& drive, const WatchSettings& settings, WorkQueue& queue, std::mutex& printing) {
  auto record = claimRecord(settings.state, n);
  while (auto path = queue.pop()) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(*path, error))) {
      queue.done(*path);
      continue;
    }
    UploadReport report;
    try {
      writeRecord(record, *path);
      report = checkUpload(settings.talvo, drive, *path, settings.folders, settings.weakScan);
      // The record goes once the upload has left the drive; while it is
      // still there (the filing failed), the next start puts it back.
      if (fs::is_empty(drive.root() / kIncomingFolder, error)) fs::remove(record, error);
    } catch (const SpoolError& failure) {
      report.file = path->string();
      report.error = failure.what();
    }
    queue.done(*path);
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
    std::fprintf(stdout, "%s drive-%d %s %s %.1fs%s%s\n", clockNow().c_str(), n, verdict.c_str(),
                 quotedName(report.file).c_str(), report.seconds, message.empty() ? "" : ": ", message.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int runWatch(const WatchSettings& settings) {
  // Everything is checked before anything is made.
  if (!isDirectory(settings.spool)) throw SpoolError("no spool folder " + settings.spool.string());
  for (const char* name : kBatchFiles)
    if (!fs::exists(settings.defaultDrive / name))
      throw SpoolError("no default drive in " + settings.defaultDrive.string() + " (" + name + " is missing)");
  if (!fs::exists(settings.talvoCommand)) throw SpoolError("no command interpreter " + settings.talvoCommand.string());
  if (settings.workers < 1) throw SpoolError("--workers needs a number of at least 1");
  dev_t device = deviceOf(settings.state);
  if (deviceOf(settings.spool) != device)
    throw SpoolError("the spool " + settings.spool.string() + " is on another filesystem than the drives in " +
                     settings.state.string() + ": uploads can be neither linked nor moved into them");
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder && deviceOf(**folder) != device)
      throw SpoolError("the folder " + (*folder)->string() + " is on another filesystem than the drives in " +
                       settings.state.string());
  std::vector<std::unique_ptr<DriveHold>> drives(static_cast<std::size_t>(settings.workers));
  std::unique_ptr<DriveHold> stateHold;
  if (isDirectory(settings.state)) {
    stateHold = std::make_unique<DriveHold>(settings.state, DriveHold::Wait::Refuse);
    for (int n = 1; n <= settings.workers; ++n)
      if (isDirectory(drivePath(settings.state, n)))
        drives[n - 1] = std::make_unique<DriveHold>(drivePath(settings.state, n), DriveHold::Wait::Refuse);
  }

  makeFolder(settings.state);
  if (!stateHold) stateHold = std::make_unique<DriveHold>(settings.state, DriveHold::Wait::Refuse);
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder) makeFolder(**folder);
  for (int n = 1; n <= settings.workers; ++n) {
    auto root = drivePath(settings.state, n);
    auto& hold = drives[n - 1];
    if (!hold) {
      makeFolder(root);
      hold = std::make_unique<DriveHold>(root, DriveHold::Wait::Refuse);
    }
    layOutDrive(root, settings);
    recoverDrive(root, claimRecord(settings.state, n), settings.spool);
    cleanDrive(*hold);
  }

  // The signals are taken from a descriptor, in the main thread only: the
  // workers start with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  int watchFd = inotify_init1(IN_CLOEXEC);
  if (signalFd < 0 || watchFd < 0) throw SpoolError("cannot watch the spool: " + errnoText(errno));
  // Watched before the sweep, so that nothing arriving in between is missed.
  if (inotify_add_watch(watchFd, settings.spool.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0)
    throw SpoolError("cannot watch " + settings.spool.string() + ": " + errnoText(errno));

  WorkQueue queue;
  std::mutex printing;
  sweep(settings.spool, queue);
  std::fprintf(stdout, "%s watching %s with %d worker%s\n", clockNow().c_str(), settings.spool.c_str(), settings.workers,
               settings.workers == 1 ? "" : "s");
  std::fflush(stdout);
  {
    std::vector<std::jthread> workers;
    for (int n = 1; n <= settings.workers; ++n)
      workers.emplace_back([&, n] { work(n, *drives[n - 1], settings, queue, printing); });

    alignas(inotify_event) char buffer[16384];
    for (bool running = true; running;) {
      pollfd waits[2] = {{watchFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (waits[1].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signalFd, &info, sizeof info) > 0) {
          running = false;
          // No check starts after this line.
          queue.stop();
          std::lock_guard lock(printing);
          std::fprintf(stdout, "%s stopping once the checks under way are done\n", clockNow().c_str());
          std::fflush(stdout);
        }
      }
      if (running && (waits[0].revents & POLLIN)) {
        ssize_t got = read(watchFd, buffer, sizeof buffer);
        for (ssize_t at = 0; got > 0 && at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          // An overflowed queue lost events: a sweep finds what they named.
          if (event->mask & IN_Q_OVERFLOW) sweep(settings.spool, queue);
          if (event->len == 0 || (event->mask & IN_ISDIR) || !isUploadName(event->name)) continue;
          queue.push(settings.spool / event->name);
        }
      }
    }
    queue.stop();
  }
  close(watchFd);
  close(signalFd);
  std::fprintf(stdout, "%s stopped\n", clockNow().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace talvo::spool
