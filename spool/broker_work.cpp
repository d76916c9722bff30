// Worker: a link of its own per drive, the job's SHA-256 checked, the result
// kept in an outbox until the broker confirms it, then the job acknowledged.
#include "spool/broker_work.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "posix/unique_fd.h"
#include "spool/broker_link.h"
#include "spool/broker_metrics.h"
#include "spool/broker_result.h"
#include "spool/clock_text.h"
#include "spool/drive_cleanup.h"
#include "spool/drive_hold.h"
#include "spool/file_bytes.h"
#include "spool/sha256.h"
#include "spool/spool_error.h"
#include "spool/spool_watch.h"
#include "spool/upload_check.h"
#include "spool/upload_claim.h"
#include "spool/watch.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBatchFiles[] = {"pktest.bat", "pkunzipb.bat", "mcscan.bat"};

void makeFolder(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw SpoolError("cannot make " + path.string() + ": " + error.message());
}

void emptyFolder(const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) fs::remove_all(entry.path(), error);
}

double secondsSince(const std::string& epochMilliseconds) {
  if (epochMilliseconds.empty()) return -1;
  try {
    auto then = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(epochMilliseconds)));
    return std::chrono::duration<double>(std::chrono::system_clock::now() - then).count();
  } catch (const std::exception&) {
    return -1;
  }
}

class Worker {
 public:
  Worker(const WorkSettings& settings, int n, const DriveHold& drive, const fs::path& claims,
         std::atomic<bool>& stopping, std::mutex& printing, BrokerMetrics& metrics)
      : settings_(settings),
        n_(n),
        drive_(drive),
        claims_(claims),
        stopping_(stopping),
        printing_(printing),
        metrics_(metrics),
        outbox_(settings.state / ("outbox-" + std::to_string(n))),
        name_(hostName() + "/drive-" + std::to_string(n)) {
    makeFolder(outbox_);
    emptyFolder(outbox_);
  }

  void run() {
    std::string lastProblem;
    while (!stopping_) {
      try {
        BrokerLink link(settings_.broker);
        link.declareShared();
        link.enableConfirms();
        link.qos(1);
        link.consume(kChecksQueue);
        if (!lastProblem.empty()) print("drive-" + std::to_string(n_) + " back on the broker");
        lastProblem.clear();
        while (!stopping_)
          if (auto delivery = link.next(50ms)) handle(link, *delivery);
      } catch (const SpoolError& problem) {
        if (problem.what() != lastProblem) print("drive-" + std::to_string(n_) + ": " + problem.what());
        lastProblem = problem.what();
        for (int i = 0; i < 10 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
      }
    }
  }

 private:
  void print(const std::string& text) {
    std::lock_guard lock(printing_);
    std::fprintf(stdout, "%s %s\n", clockNow().c_str(), text.c_str());
    std::fflush(stdout);
  }

  // Checks the job as a local check does, from a claim of this host's own.
  UploadReport check(const Job& job) {
    Claim claim{fs::path(uploadFileName(job.name)), claims_ / ("drive-" + std::to_string(n_) + ".zip"),
                claims_ / ("drive-" + std::to_string(n_) + ".source")};
    std::error_code ignored;
    fs::remove(claim.claimed, ignored);
    UploadReport report;
    try {
      writeNewFile(claim.claimed, job.bytes);
      Folders here{outbox_, outbox_, outbox_};
      report = checkClaim(settings_.talvo, drive_, claim, here, settings_.weakScan);
    } catch (const SpoolError& error) {
      report.error = error.what();
    }
    releaseClaim(claim);
    return report;
  }

  void handle(BrokerLink& link, const Delivery& delivery) {
    Job job = jobOf(delivery);
    double queueSeconds = secondsSince(delivery.message.header("published"));
    CheckResult result;
    result.worker = name_;
    // The earlier handings-out that came back, and this one.
    result.deliveries = delivery.deliveryCount + 1;
    if (sha256Of(job.bytes) != job.sha256) {
      // Bytes that are not what the front-end sent are never checked.
      result.suspect = true;
      result.report.outcome.message = "the bytes that came through the broker do not match their SHA-256: not checked";
    } else {
      // The check runs beside the link, which keeps answering the broker
      // (heartbeats) and notices when the broker withdraws the job; the
      // check's end wakes it through an eventfd, so that the result goes at
      // once.
      posix::UniqueFd checked(eventfd(0, EFD_CLOEXEC));
      if (!checked) throw BrokerError("cannot make an eventfd: " + errnoText(errno));
      auto running = std::async(std::launch::async, [&] {
        struct Signal {
          int fd;
          ~Signal() {
            std::uint64_t one = 1;
            if (write(fd, &one, sizeof one) < 0) {
              // Only a full counter refuses, and it wakes the link all the same.
            }
          }
        } signal{checked.get()};
        return check(job);
      });
      auto idle = BrokerLink::Idle::Waited;
      while (idle == BrokerLink::Idle::Waited) idle = link.keepAlive(std::chrono::hours(1), checked.get());
      bool withdrawn = idle == BrokerLink::Idle::Closed;
      result.report = running.get();
      if (withdrawn) {
        emptyFolder(outbox_);
        throw BrokerError("the broker took back the job " + job.id + " while it was checked (consumer timeout)");
      }
      auto& report = result.report;
      if (!report.error.empty()) {
        // A failure of this host is no verdict on the upload.
        report.outcome = Outcome{};
        report.outcome.message = report.error;
        report.error.clear();
      }
      if (report.outcome.verdict == Verdict::Passed) {
        try {
          result.stamped = readWholeFile(report.filed.value());
          if (sha256Of(result.stamped) != report.filedSha256)
            throw SpoolError("the stamped archive changed after its check");
        } catch (const std::exception& error) {
          report.outcome = Outcome{};
          report.outcome.message = std::string("the stamped archive cannot be sent: ") + error.what();
          result.stamped.clear();
        }
      }
      emptyFolder(outbox_);
    }
    if (!link.publish(kResultsExchange, delivery.routingKey, resultMessage(job.id, result)))
      throw BrokerError("the broker refused the result of job " + job.id);
    link.ack(delivery.tag);
    metrics_.checked(result.report.outcome.verdict, result.report.seconds, result.deliveries, queueSeconds);
    std::string verdict(verdictName(result.report.outcome.verdict));
    if (!result.report.outcome.failedCheck.empty()) verdict += " (" + result.report.outcome.failedCheck + ")";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1fs", result.report.seconds);
    print("drive-" + std::to_string(n_) + " " + verdict + " " + quotedName(job.name) + " from " + delivery.routingKey +
          " " + seconds + (result.report.outcome.message.empty() ? "" : ": " + result.report.outcome.message));
  }

  const WorkSettings& settings_;
  int n_;
  const DriveHold& drive_;
  fs::path claims_;
  std::atomic<bool>& stopping_;
  std::mutex& printing_;
  BrokerMetrics& metrics_;
  fs::path outbox_;
  std::string name_;
};

}  // namespace

int runWork(const WorkSettings& settings) {
  for (const char* name : kBatchFiles)
    if (!fs::exists(settings.defaultDrive / name))
      throw SpoolError("no default drive in " + settings.defaultDrive.string() + " (" + name + " is missing)");
  if (!fs::exists(settings.talvoCommand)) throw SpoolError("no command interpreter " + settings.talvoCommand.string());
  if (settings.workers < 1) throw SpoolError("--workers needs a number of at least 1");
  makeFolder(settings.state);
  DriveHold stateHold(settings.state, DriveHold::Wait::Refuse);
  auto claims = claimsFolder(settings.state);
  // A job a stopped worker held went back to the broker with its link.
  emptyFolder(claims);
  WatchSettings layout;
  layout.defaultDrive = settings.defaultDrive;
  layout.talvoCommand = settings.talvoCommand;
  std::vector<std::unique_ptr<DriveHold>> drives;
  for (int n = 1; n <= settings.workers; ++n) {
    auto root = settings.state / ("drive-" + std::to_string(n));
    makeFolder(root);
    drives.push_back(std::make_unique<DriveHold>(root, DriveHold::Wait::Refuse));
    layOutDrive(root, drives.back()->descriptor(), layout);
    cleanDrive(*drives.back());
  }
  BrokerMetrics metrics(settings.metrics, "worker");
  metrics.write();

  posix::UniqueFd signalFd = stoppingSignals({SIGTERM, SIGINT});
  if (!signalFd) throw SpoolError("cannot wait for signals: " + errnoText(errno));

  std::atomic<bool> stopping = false;
  std::mutex printing;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int n = 1; n <= settings.workers; ++n)
    workers.push_back(std::make_unique<Worker>(settings, n, *drives[n - 1], claims, stopping, printing, metrics));
  std::fprintf(stdout, "%s working for %s:%d with %d drive%s\n", clockNow().c_str(), settings.broker.url.host.c_str(),
               settings.broker.url.port, settings.workers, settings.workers == 1 ? "" : "s");
  std::fflush(stdout);
  {
    std::vector<std::jthread> threads;
    for (auto& worker : workers) threads.emplace_back([&worker] { worker->run(); });
    for (;;) {
      pollfd wait{signalFd.get(), POLLIN, 0};
      if (poll(&wait, 1, -1) < 0 && errno == EINTR) continue;
      signalfd_siginfo info{};
      if (read(signalFd.get(), &info, sizeof info) > 0) break;
    }
    stopping = true;
    {
      std::lock_guard lock(printing);
      std::fprintf(stdout, "%s stopping once the checks under way are done\n", clockNow().c_str());
      std::fflush(stdout);
    }
  }
  std::fprintf(stdout, "%s stopped\n", clockNow().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace talvo::spool
