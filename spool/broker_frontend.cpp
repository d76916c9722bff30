// Frontend: claims copied into STATE/jobs, published and consumed on threads
// of their own, each result filed once across restarts (STATE/filed-ids).
#include "spool/broker_frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "posix/unique_fd.h"
#include "spool/broker_link.h"
#include "spool/broker_metrics.h"
#include "spool/broker_result.h"
#include "spool/clock_text.h"
#include "spool/file_bytes.h"
#include "spool/filed_ids.h"
#include "spool/sha256.h"
#include "spool/spool_error.h"
#include "spool/spool_watch.h"
#include "spool/upload_check.h"
#include "spool/upload_claim.h"
#include "spool/upload_copy.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The filed ids a front-end keeps (see FiledIds): far more than a stop can
// leave between filing and releasing.
constexpr std::size_t kKeptFiledIds = 10'000;

fs::path renameOver(const fs::path& from, const fs::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    throw SpoolError("cannot move " + from.string() + " to " + to.string() + ": " + errnoText(errno));
  return to;
}

// One upload sent to the broker and not yet filed.
struct Pending {
  Claim claim;
  std::string id;
  fs::path dir;   // STATE/jobs/ID
  fs::path copy;  // STATE/jobs/ID/NAME: what was published, and what is filed unless it passed
  std::string sha256;
  std::string bytes;  // kept until the broker confirms them
  std::chrono::steady_clock::time_point published;
};

using Filed = std::function<void(const UploadReport&, const std::string& worker, int deliveries)>;

class Frontend {
 public:
  Frontend(const FrontendSettings& settings, Filed filed)
      : settings_(settings),
        filed_(std::move(filed)),
        jobs_(settings.state / "jobs"),
        metrics_(settings.metrics, "frontend"),
        stopWake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stopWake_) throw SpoolError("cannot make an eventfd: " + errnoText(errno));
    std::error_code error;
    fs::create_directories(jobs_, error);
    if (error) throw SpoolError("cannot make " + jobs_.string() + ": " + error.message());
    filedIds_.emplace(settings.state / "filed-ids", kKeptFiledIds);
    metrics_.write();
  }
  ~Frontend() { stop(); }

  // Whether the results are taken from the start (a watch, whose results
  // of an earlier run may be waiting), or once the broker has confirmed a
  // job (a one-shot check): no result can come before, and the result
  // queue is made before any job goes, so a result that comes first waits
  // there; the broker meanwhile takes the first job without setting up a
  // consumer beside it.
  enum class Results { AtOnce, AfterFirstJob };
  void start(Results results) {
    {
      std::lock_guard lock(mutex_);
      resultsLater_ = results == Results::AfterFirstJob;
    }
    publisher_ = std::jthread([this] { publishLoop(); });
    consumer_ = std::jthread([this] { consumeLoop(); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    // The consumer waits on the broker's socket and this descriptor.
    std::uint64_t one = 1;
    if (write(stopWake_.get(), &one, sizeof one) < 0) {
      // Only a full counter refuses, and it wakes the consumer all the same.
    }
    if (publisher_.joinable()) publisher_.join();
    if (consumer_.joinable()) consumer_.join();
  }

  // The claims an earlier run left: those filed already (their id is
  // recorded) are released; the others go again.
  void resume(const fs::path& claims) {
    std::set<std::string> live;
    for (const auto& claim : leftClaims(claims)) {
      std::string id = claim.claimed.stem().string();
      if (filedIds_->contains(id)) {
        releaseClaim(claim);
        continue;
      }
      live.insert(id);
      submit(claim);
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(jobs_, error))
      if (!live.contains(entry.path().filename().string())) fs::remove_all(entry.path(), error);
  }

  // Copies the claim into the front-end's own folder, reads and hashes the
  // copy once and queues its bytes for the broker.
  void submit(const Claim& claim) {
    Pending job{claim, claim.claimed.stem().string(), {}, {}, {}, {}, {}};
    job.dir = jobs_ / job.id;
    job.copy = job.dir / uploadFileName(claim.source);
    try {
      std::error_code error;
      fs::create_directories(job.dir, error);
      posix::UniqueFd folder(open(job.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder) throw SpoolError("cannot open " + job.dir.string() + ": " + errnoText(errno));
      posix::UniqueFd copy(open(job.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy) {
        posix::UniqueFd claimed(open(claim.claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!claimed) throw SpoolError("cannot open the claimed " + claim.claimed.string());
        copy = copyInto(claimed.get(), folder.get(), job.copy.filename().string());
        if (!copy) throw SpoolError("cannot copy " + claim.claimed.string());
      }
      if (lseek(copy.get(), 0, SEEK_SET) != 0) throw SpoolError("cannot read the copy: " + errnoText(errno));
      job.bytes = readToEnd(copy.get(), "the copy");
      job.sha256 = sha256Of(job.bytes);
    } catch (const SpoolError& failure) {
      UploadReport report;
      report.file = claim.source.string();
      report.started = localTimeWithOffset();
      report.error = failure.what();
      report.filed = claim.claimed;
      done(report, "", 0);
      return;
    }
    std::lock_guard lock(mutex_);
    outgoing_.push_back(job.id);
    pending_.emplace(job.id, std::move(job));
    changed_.notify_all();
  }

  // No upload is submitted after this (a one-shot check): the link that
  // sends the jobs goes once they are all confirmed.
  void lastJobIn() {
    std::lock_guard lock(mutex_);
    lastJobIn_ = true;
    changed_.notify_all();
  }

  // Waits until every upload submitted has been filed.
  void waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.empty(); });
  }
  int worstStatus() const { return worst_; }

 private:
  void print(const std::string& text) {
    std::lock_guard lock(printing_);
    std::fprintf(stdout, "%s %s\n", clockNow().c_str(), text.c_str());
    std::fflush(stdout);
  }

  void done(const UploadReport& report, const std::string& worker, int deliveries) {
    if (settings_.json) {
      try {
        settings_.json->write(brokerJsonLine(report, worker, deliveries));
      } catch (const SpoolError& failure) {
        print(failure.what());
      }
    }
    worst_ = std::max(worst_.load(), exitStatusFor(report));
    if (filed_) filed_(report, worker, deliveries);
  }

  // Sleeps up to the pause, or less when the front-end stops.
  void pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopping_; });
  }

  // The link a job goes out on. The front-end's result and dead-letter
  // queues are made before the first job: a result or a dead-lettered job
  // with no queue to go to would be refused or dropped by the broker. The
  // channel's opening and the set-up are sent without waiting for their
  // replies, so that the first job follows them at once: the broker takes
  // the channel's methods in order, so the job reaches the job queue only
  // after its result queue is made, and a refused set-up closes the
  // channel, which the job's confirm (or, with no job yet, keeping the link
  // alive) reports.
  std::unique_ptr<BrokerLink> publishingLink() {
    auto link = std::make_unique<BrokerLink>(settings_.broker, BrokerLink::Settle::Later);
    link->declareFrontend(settings_.broker.frontend, BrokerLink::Settle::Later);
    link->enableConfirms(BrokerLink::Settle::Later);
    return link;
  }

  // The link is made at once, before any upload waits for it, and kept
  // alive while none does.
  void publishLoop() {
    std::unique_ptr<BrokerLink> link;
    std::string lastProblem;
    auto trouble = [&](const SpoolError& problem) {
      link.reset();
      if (problem.what() != lastProblem) print(std::string("broker: ") + problem.what() + ": uploads wait");
      lastProblem = problem.what();
    };
    for (;;) {
      if (!link) {
        {
          // Once a one-shot check has sent all its jobs, the link comes
          // back only for a job that must go again.
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || !lastJobIn_ || !outgoing_.empty(); });
          if (stopping_) return;
        }
        try {
          link = publishingLink();
          if (!lastProblem.empty()) print("publishing to the broker again");
          lastProblem.clear();
        } catch (const SpoolError& problem) {
          trouble(problem);
          pause(1s);
          std::lock_guard lock(mutex_);
          if (stopping_) return;
          continue;
        }
      }
      std::string id;
      BrokerMessage message;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 1s, [&] { return stopping_ || !outgoing_.empty() || lastJobIn_; })) {
          lock.unlock();
          if (link->keepAlive(0ms) == BrokerLink::Idle::Closed) trouble(BrokerError(link->closedBecause()));
          continue;
        }
        if (stopping_) return;
        if (outgoing_.empty()) {
          // Every job is confirmed and none is to come: the link is closed
          // while the checks run, not after them.
          lock.unlock();
          link.reset();
          continue;
        }
        id = outgoing_.front();
        outgoing_.pop_front();
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        message = jobMessage(Job{id, it->second.copy.filename().string(), it->second.sha256, it->second.bytes});
      }
      bool sent = false;
      try {
        sent = link->publish(kChecksExchange, settings_.broker.frontend, message);
        if (!sent) {
          lastProblem = "the broker refused a job (its queue is full or missing): trying again";
          print(lastProblem);
        }
      } catch (const MessageTooLarge& tooLarge) {
        tooBig(id, message.body.size(), tooLarge.limit());
        continue;
      } catch (const SpoolError& problem) {
        trouble(problem);
      }
      {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (sent) {
          if (it != pending_.end()) {
            it->second.bytes.clear();
            it->second.bytes.shrink_to_fit();
            it->second.published = std::chrono::steady_clock::now();
          }
          resultsLater_ = false;
          changed_.notify_all();
          continue;
        }
        // Tried again after a pause; a result for it may come meanwhile.
        if (it != pending_.end()) outgoing_.push_front(id);
      }
      pause(1s);
    }
  }

  void consumeLoop() {
    std::unique_ptr<BrokerLink> link;
    std::string lastProblem;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !resultsLater_; });
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      try {
        if (!link) {
          link = std::make_unique<BrokerLink>(settings_.broker);
          // The prefetch's reply settles the declarations before it.
          link->declareFrontend(settings_.broker.frontend, BrokerLink::Settle::Later);
          link->qos(16);
          link->consume(resultsQueue(settings_.broker.frontend));
          link->consume(deadQueue(settings_.broker.frontend));
          lastProblem.clear();
        }
        // The stop wakes the wait on the socket.
        if (auto delivery = link->next(1s, stopWake_.get())) {
          auto settled = take(*delivery);
          try {
            link->ack(delivery->tag);
          } catch (const SpoolError&) {
            // Filed all the same; the broker hands the result out again and
            // it is dropped as filed.
            if (settled) finish(std::move(*settled));
            throw;
          }
          if (settled) finish(std::move(*settled));
          std::lock_guard lock(mutex_);
          // A one-shot check's last result: the link closes at once,
          // while the check ends, not once it is told to stop.
          if (lastJobIn_ && pending_.empty()) return;
        }
      } catch (const SpoolError& problem) {
        link.reset();
        if (problem.what() != lastProblem) print(std::string("broker: ") + problem.what() + ": results wait");
        lastProblem = problem.what();
        pause(1s);
      }
    }
  }

  std::optional<Pending> claimPending(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    return std::move(it->second);
  }

  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    std::erase(outgoing_, id);
    changed_.notify_all();
  }

  // A result filed and its job recorded on disk, or its filing failed:
  // what is left (the claim released, the job's folder removed, the
  // report) needs the broker for nothing, and follows the acknowledgement.
  struct Settled {
    Pending job;
    CheckResult result;
    bool recorded = false;
    double wait = -1;
  };

  std::optional<Settled> take(const Delivery& delivery) {
    const std::string& id = delivery.message.messageId;
    std::optional<Pending> job;
    {
      std::lock_guard lock(mutex_);
      if (filedIds_->contains(id)) {
        print("a second result for job " + id + " dropped: it was filed already");
        return std::nullopt;
      }
      auto it = pending_.find(id);
      if (it == pending_.end()) {
        print("a result for job " + id + ", which this front-end does not hold, dropped");
        return std::nullopt;
      }
      job = it->second;
    }
    CheckResult result;
    if (delivery.exchange == kDeadExchange) {
      result.suspect = true;
      result.deliveries = std::max(delivery.deliveryCount, kDeliveryLimit + 1);
      result.report.started = localTimeWithOffset();
      result.report.outcome.message =
          "the check stopped its workers " + std::to_string(result.deliveries) + " times: the broker gave it up";
    } else if (auto read = resultOf(delivery)) {
      result = std::move(*read);
    } else {
      result.report.started = localTimeWithOffset();
      result.report.outcome.message = "the result that came back cannot be read";
    }
    return file(*job, std::move(result));
  }

  void tooBig(const std::string& id, std::size_t size, std::uint64_t limit) {
    std::optional<Pending> job;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;
      job = it->second;
    }
    CheckResult result;
    result.deliveries = 0;
    result.report.started = localTimeWithOffset();
    result.report.sha256 = job->sha256;
    result.report.outcome.message = "the upload is " + std::to_string(size) +
                                    " bytes, over the broker's message size limit of " + std::to_string(limit) +
                                    " bytes: not checked";
    finish(file(*job, std::move(result)));
  }

  // Files the front-end's copy (or, for a pass, the stamped archive that
  // came back) as a local check would, and records the job as filed.
  Settled file(const Pending& job, CheckResult result) {
    UploadReport& report = result.report;
    report.file = job.claim.source.string();
    const auto& folders = settings_.folders;
    auto& outcome = report.outcome;
    if (result.suspect) outcome = Outcome{Verdict::None, "", {}, outcome.message};
    if (!result.suspect && !report.sha256.empty() && report.sha256 != job.sha256) {
      outcome = Outcome{};
      outcome.message = "the worker checked other bytes than this front-end sent";
      result.suspect = true;
    }
    std::string stampedSha256 = outcome.verdict == Verdict::Passed ? sha256Of(result.stamped) : "";
    if (outcome.verdict == Verdict::Passed && stampedSha256 != report.filedSha256) {
      outcome = Outcome{};
      outcome.message = "the stamped archive that came back does not match its SHA-256";
      result.suspect = true;
    }
    std::string name = job.copy.filename().string();
    report.filedSha256.clear();
    bool recorded = false;
    try {
      if (outcome.verdict == Verdict::Passed) {
        auto stampedDir = job.dir / "stamped";
        std::error_code error;
        fs::create_directories(stampedDir, error);
        fs::remove(stampedDir / name, error);
        writeNewFile(stampedDir / name, result.stamped);
        report.filed = folders.accepted ? moveEntryInto(stampedDir / name, *folders.accepted)
                                        : renameOver(stampedDir / name, job.claim.source);
        report.filedSha256 = stampedSha256;
      } else if (outcome.verdict == Verdict::Infected && !folders.quarantine) {
        std::error_code error;
        fs::remove(job.copy, error);
        report.filed = std::nullopt;
      } else {
        std::optional<fs::path> folder = folders.rejected;
        if (outcome.verdict == Verdict::Infected || (result.suspect && folders.quarantine)) folder = folders.quarantine;
        report.filed = folder ? moveEntryInto(job.copy, *folder) : renameOver(job.copy, job.claim.source);
        report.filedSha256 = job.sha256;
      }
      filedIds_->record(job.id);
      recorded = true;
    } catch (const SpoolError& failure) {
      report.error = failure.what();
      if (!report.filed) report.filed = job.claim.claimed;
    }
    double wait = job.published.time_since_epoch().count() == 0
                      ? -1
                      : std::chrono::duration<double>(std::chrono::steady_clock::now() - job.published).count();
    return Settled{job, std::move(result), recorded, wait};
  }

  void finish(Settled settled) {
    const Pending& job = settled.job;
    UploadReport& report = settled.result.report;
    if (settled.recorded) {
      try {
        releaseClaim(job.claim);
      } catch (const SpoolError& failure) {
        report.error = failure.what();
      }
      std::error_code error;
      fs::remove_all(job.dir, error);
    }
    metrics_.checked(report.outcome.verdict, report.seconds, settled.result.deliveries, settled.wait);
    done(report, settled.result.worker, settled.result.deliveries);
    forget(job.id);
  }

  const FrontendSettings& settings_;
  Filed filed_;
  fs::path jobs_;
  BrokerMetrics metrics_;
  posix::UniqueFd stopWake_;
  std::mutex mutex_, printing_;
  std::condition_variable changed_;
  std::map<std::string, Pending> pending_;
  std::deque<std::string> outgoing_;
  std::optional<FiledIds> filedIds_;  // made once the state folder is there
  bool stopping_ = false;
  bool lastJobIn_ = false;
  bool resultsLater_ = false;
  std::atomic<int> worst_ = 0;
  std::jthread publisher_, consumer_;
};

void progress(const UploadReport& report, const std::string& worker) {
  std::string verdict(verdictName(report.outcome.verdict));
  if (!report.outcome.failedCheck.empty()) verdict += " (" + report.outcome.failedCheck + ")";
  std::string message = !report.error.empty() ? report.error : report.outcome.message;
  std::fprintf(stdout, "%s %s %s %s %.1fs%s%s\n", clockNow().c_str(), worker.empty() ? "-" : worker.c_str(),
               verdict.c_str(), quotedName(report.file).c_str(), report.seconds, message.empty() ? "" : ": ",
               message.c_str());
  std::fflush(stdout);
}

void makeFolder(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw SpoolError("cannot make " + path.string() + ": " + error.message());
}

void requireSameFilesystem(const FrontendSettings& settings, const fs::path& where) {
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder && !sameFilesystem(**folder, where))
      throw SpoolError("the folder " + (*folder)->string() + " is on another filesystem than the state folder " +
                       settings.state.string());
}

bool isUploadName(std::string_view name) { return !name.empty() && name[0] != '.'; }

}  // namespace

int runBrokerWatch(const FrontendSettings& settings, const fs::path& spool) {
  std::error_code error;
  if (!fs::is_directory(spool, error)) throw SpoolError("no spool folder " + spool.string());
  makeFolder(settings.state);
  for (const auto* folder : {&settings.folders.accepted, &settings.folders.rejected, &settings.folders.quarantine})
    if (*folder) makeFolder(**folder);
  if (!sameFilesystem(spool, settings.state))
    throw SpoolError("the spool " + spool.string() + " is on another filesystem than the state folder " +
                     settings.state.string() + ": uploads cannot be moved into its claims");
  requireSameFilesystem(settings, settings.state);
  posix::UniqueFd spoolLock = lockSpool(spool);
  posix::UniqueFd stateLock(open(settings.state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!stateLock || flock(stateLock.get(), LOCK_EX | LOCK_NB) != 0)
    throw SpoolError("the state folder " + settings.state.string() + " is held by another process");
  auto claims = claimsFolder(settings.state);

  SpoolWatch watch(spool, {SIGTERM, SIGINT});

  std::mutex printing;
  Frontend frontend(settings, [&](const UploadReport& report, const std::string& worker, int) {
    std::lock_guard lock(printing);
    progress(report, worker);
  });
  auto take = [&](const fs::path& source) {
    try {
      frontend.submit(claimUpload(claims, source));
    } catch (const UploadRefused& refused) {
      UploadReport report = refusedEntry(source, refused.what(), settings.folders);
      if (settings.json) settings.json->write(brokerJsonLine(report, "", 0));
      std::lock_guard lock(printing);
      progress(report, "");
    } catch (const SpoolError& failure) {
      if (!fs::exists(fs::symlink_status(source, error))) return;
      std::lock_guard lock(printing);
      std::fprintf(stdout, "%s cannot claim %s: %s\n", clockNow().c_str(), quotedName(source.string()).c_str(),
                   failure.what());
      std::fflush(stdout);
    }
  };
  auto sweep = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(spool, error))
      if (isUploadName(entry.path().filename().string()) &&
          entry.symlink_status(error).type() != fs::file_type::directory)
        found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    for (const auto& path : found) take(path);
  };
  frontend.resume(claims);
  sweep();
  frontend.start(Frontend::Results::AtOnce);
  {
    std::lock_guard lock(printing);
    std::fprintf(stdout, "%s watching %s for %s through %s:%d\n", clockNow().c_str(), spool.c_str(),
                 settings.broker.frontend.c_str(), settings.broker.url.host.c_str(), settings.broker.url.port);
    std::fflush(stdout);
  }
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd waits[2] = {{watch.arrivals(), POLLIN, 0}, {watch.signals(), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(watch.signals(), &info, sizeof info) > 0) break;
    }
    if (waits[0].revents & POLLIN) {
      ssize_t got = read(watch.arrivals(), buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) sweep();
        if (event->len == 0 || (event->mask & IN_ISDIR) || !isUploadName(event->name)) continue;
        take(spool / event->name);
      }
    }
  }
  {
    std::lock_guard lock(printing);
    std::fprintf(stdout, "%s stopping: uploads without a result wait as claims\n", clockNow().c_str());
    std::fflush(stdout);
  }
  frontend.stop();
  std::fprintf(stdout, "%s stopped\n", clockNow().c_str());
  std::fflush(stdout);
  return 0;
}

int runBrokerCheck(const FrontendSettings& settings, const std::vector<fs::path>& files) {
  makeFolder(settings.state);
  requireSameFilesystem(settings, settings.state);
  auto claims = claimsFolder(settings.state);
  std::mutex printing;
  Frontend frontend(settings, [&](const UploadReport& report, const std::string&, int) {
    std::string message = !report.error.empty() ? report.error : report.outcome.message;
    std::lock_guard lock(printing);
    if (!message.empty()) std::fprintf(stderr, "talvo-spool: %s\n", message.c_str());
  });
  // The link for the jobs is made while the uploads are claimed and read:
  // the first job does not wait for it.
  frontend.start(Frontend::Results::AfterFirstJob);
  int status = 0;
  for (const auto& file : files) {
    auto source = fs::absolute(file);
    try {
      frontend.submit(claimUpload(claims, source, file));
    } catch (const UploadRefused& refused) {
      UploadReport report = refusedEntry(source, refused.what(), settings.folders);
      report.file = file.string();
      if (settings.json) settings.json->write(brokerJsonLine(report, "", 0));
      std::fprintf(stderr, "talvo-spool: %s\n", refused.what());
      status = 2;
    } catch (const SpoolError& failure) {
      UploadReport report;
      report.file = file.string();
      report.error = failure.what();
      std::error_code error;
      if (fs::exists(fs::symlink_status(source, error))) report.filed = source;
      if (settings.json) settings.json->write(brokerJsonLine(report, "", 0));
      std::fprintf(stderr, "talvo-spool: %s\n", failure.what());
      status = 2;
    }
  }
  frontend.lastJobIn();
  frontend.waitIdle();
  frontend.stop();
  return std::max(status, frontend.worstStatus());
}

}  // namespace talvo::spool
