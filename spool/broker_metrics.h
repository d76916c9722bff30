// The metrics of a front-end or worker, rewritten as a node exporter text
// file at every ended check.
#pragma once

// Counters and timings of a front-end or a worker, in the text format that
// the node exporter's textfile collector reads, rewritten whole (a new file
// renamed over the old) after every check so that a reader never sees half.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "spool/outcome.h"

namespace talvo::spool {

class BrokerMetrics {
 public:
  // `role` is "frontend" or "worker"; nothing is written without a file.
  BrokerMetrics(std::optional<std::filesystem::path> file, std::string role);

  // One check ended with the verdict, after this long on a drive, handed out
  // this often, after waiting this long in the queue.
  void checked(Verdict verdict, double seconds, int deliveries, double queueSeconds);
  // Writes the file now (at start, so that it is there before the first check).
  void write();

 private:
  void writeLocked();
  std::optional<std::filesystem::path> file_;
  std::string role_;
  std::mutex mutex_;
  std::map<std::string, long> checks_;
  double checkSeconds_ = 0;
  long deliveries_ = 0;
  double queueSeconds_ = 0;
  long queued_ = 0;
};

}  // namespace talvo::spool
