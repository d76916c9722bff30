// The messages of a check through the broker: the job, its result, the JSON
// line; and the SHA-256 of bytes and the host name they use.
#pragma once

// What travels between a front-end and a worker: the job (the upload's
// bytes, their SHA-256 and the upload's name) and the result (the JSON
// line's fields as the worker knows them, and the stamped archive of a pass).

#include <optional>
#include <string>

#include "spool/broker_link.h"
#include "spool/upload_check.h"

namespace talvo::spool {

struct Job {
  std::string id;      // the message id; the result comes back under it
  std::string name;    // the upload's file name, which it is filed under
  std::string sha256;  // of the bytes, taken by the front-end
  std::string bytes;
};

BrokerMessage jobMessage(const Job& job);
Job jobOf(const Delivery& delivery);

// A check's result, as the worker reports it.
struct CheckResult {
  UploadReport report;   // file and filed are the front-end's own
  std::string worker;    // "HOST/drive-N"
  int deliveries = 1;    // how often the job was handed out, this time included
  bool suspect = false;  // never checked, and filed where a suspect upload goes
  std::string stamped;   // the stamped archive, for a pass
};

BrokerMessage resultMessage(const std::string& jobId, const CheckResult& result);
// Nothing when the message is not a result this front-end can read.
std::optional<CheckResult> resultOf(const Delivery& delivery);

// The JSON line of a check through the broker: the local line and the
// fields worker and deliveries.
std::string brokerJsonLine(const UploadReport& report, const std::string& worker, int deliveries);

// This host's name, for the worker field and the default front-end id.
std::string hostName();

}  // namespace talvo::spool
