// BrokerMetrics: counters and sums in the Prometheus text format, written to
// a hidden file and renamed over the metrics file.
#include "spool/broker_metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "spool/spool_error.h"

namespace talvo::spool {

// Keeps running totals of ended checks and renders them as a text file. Each call to checked()
// adds one check to the totals and then rewrites the file, while write() renders the totals as
// they stand. Both take the mutex and hand over to writeLocked(), so the totals and the temporary
// file have one user at a time. A failed file write is reported on stderr and leaves the totals
// alone, so the next call writes them in full.
BrokerMetrics::BrokerMetrics(std::optional<std::filesystem::path> file, std::string role)
    : file_(std::move(file)), role_(std::move(role)) {
  // Seeded with zero so that these verdicts have a line in the file before a check ends with them.
  for (Verdict verdict : {Verdict::Passed, Verdict::Failed, Verdict::Infected, Verdict::None})
    checks_[std::string(verdictName(verdict))] = 0;
}

void BrokerMetrics::checked(Verdict verdict, double seconds, int deliveries, double queueSeconds) {
  std::lock_guard lock(mutex_);
  ++checks_[std::string(verdictName(verdict))];
  checkSeconds_ += seconds;
  deliveries_ += deliveries;
  // A negative wait is left out of both sum and count, so it cannot skew the average: waits of 4,
  // -1 and 2 give sum 6, count 2.
  if (queueSeconds >= 0) {
    queueSeconds_ += queueSeconds;
    ++queued_;
  }
  writeLocked();
}

void BrokerMetrics::write() {
  std::lock_guard lock(mutex_);
  writeLocked();
}

// The caller must hold mutex_; std::mutex is not recursive, so locking again here would be
// undefined behaviour.
void BrokerMetrics::writeLocked() {
  if (!file_) return;
  std::string text;
  auto line = [&](const std::string& name, const std::string& labels, double value) {
    char number[64];
    // 17 significant digits let a double be read back exactly; whole counts still print plainly, 3
    // as "3".
    std::snprintf(number, sizeof number, "%.17g", value);
    text += name + "{role=\"" + role_ + "\"" + labels + "} " + number + "\n";
  };
  long total = 0;
  text += "# HELP talvo_spool_checks_total Checks ended, by verdict.\n# TYPE talvo_spool_checks_total counter\n";
  for (const auto& [verdict, count] : checks_) {
    line("talvo_spool_checks_total", ",verdict=\"" + verdict + "\"", static_cast<double>(count));
    // The verdict counts add up to the summary's count, so no separate counter has to be kept in
    // step.
    total += count;
  }
  text +=
      "# HELP talvo_spool_check_seconds Time the checks took on their drives.\n# TYPE talvo_spool_check_seconds "
      "summary\n";
  line("talvo_spool_check_seconds_sum", "", checkSeconds_);
  line("talvo_spool_check_seconds_count", "", static_cast<double>(total));
  text +=
      "# HELP talvo_spool_deliveries_total Times the ended checks were handed out.\n# TYPE "
      "talvo_spool_deliveries_total counter\n";
  line("talvo_spool_deliveries_total", "", static_cast<double>(deliveries_));
  text +=
      "# HELP talvo_spool_queue_wait_seconds Time from publishing a job to its taking (worker) or its result "
      "(front-end).\n"
      "# TYPE talvo_spool_queue_wait_seconds summary\n";
  line("talvo_spool_queue_wait_seconds_sum", "", queueSeconds_);
  line("talvo_spool_queue_wait_seconds_count", "", static_cast<double>(queued_));

  // The temporary file sits in the target's own folder because rename cannot cross filesystems:
  // m.prom is written as .m.prom.new.
  auto temporary = file_->parent_path() / ("." + file_->filename().string() + ".new");
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "talvo-spool: cannot write %s: %s\n", temporary.c_str(), errnoText(errno).c_str());
    return;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that the descriptor is closed even after a failed or
  // short write.
  ok = close(fd) == 0 && ok;
  // rename runs only after a complete write; otherwise the previous metrics file stays in place.
  if (!ok || rename(temporary.c_str(), file_->c_str()) != 0) {
    std::fprintf(stderr, "talvo-spool: cannot write %s\n", file_->c_str());
    unlink(temporary.c_str());
  }
}

}  // namespace talvo::spool
