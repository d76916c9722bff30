// Jobs and results as broker messages, the result's fields as JSON;
// hostName from gethostname.
#include "spool/broker_result.h"

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace talvo::spool {
namespace {

Verdict verdictFrom(std::string_view name) {
  if (name == "passed") return Verdict::Passed;
  if (name == "failed") return Verdict::Failed;
  if (name == "infected") return Verdict::Infected;
  return Verdict::None;
}

std::string textOr(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

BrokerMessage jobMessage(const Job& job) {
  auto published =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return BrokerMessage{job.id,
                       {{"name", job.name}, {"sha256", job.sha256}, {"published", std::to_string(published.count())}},
                       job.bytes};
}

Job jobOf(const Delivery& delivery) {
  const auto& message = delivery.message;
  return Job{message.messageId, message.header("name"), message.header("sha256"), message.body};
}

BrokerMessage resultMessage(const std::string& jobId, const CheckResult& result) {
  const auto& report = result.report;
  nlohmann::json fields = {
      {"verdict", verdictName(report.outcome.verdict)},
      {"failed_check", report.outcome.failedCheck},
      {"findings", report.outcome.findings},
      {"message", !report.error.empty() ? report.error : report.outcome.message},
      {"sha256", report.sha256},
      {"dos_name", report.dosName},
      {"started", report.started},
      {"seconds", report.seconds},
      {"weak_scan", report.weakScan},
      {"filed_sha256", report.filedSha256},
      {"worker", result.worker},
      {"deliveries", result.deliveries},
      {"suspect", result.suspect},
  };
  return BrokerMessage{
      jobId, {{"report", fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}}, result.stamped};
}

std::optional<CheckResult> resultOf(const Delivery& delivery) {
  nlohmann::json fields = nlohmann::json::parse(delivery.message.header("report"), nullptr, false);
  if (!fields.is_object()) return std::nullopt;
  CheckResult result;
  auto& report = result.report;
  report.outcome.verdict = verdictFrom(textOr(fields, "verdict"));
  report.outcome.failedCheck = textOr(fields, "failed_check");
  if (fields.contains("findings") && fields["findings"].is_array())
    for (const auto& finding : fields["findings"])
      if (finding.is_string()) report.outcome.findings.push_back(finding.get<std::string>());
  report.outcome.message = textOr(fields, "message");
  report.sha256 = textOr(fields, "sha256");
  report.dosName = textOr(fields, "dos_name");
  report.started = textOr(fields, "started");
  report.seconds = fields.value("seconds", 0.0);
  report.weakScan = fields.value("weak_scan", false);
  report.filedSha256 = textOr(fields, "filed_sha256");
  result.worker = textOr(fields, "worker");
  result.deliveries = fields.value("deliveries", 1);
  result.suspect = fields.value("suspect", false);
  result.stamped = delivery.message.body;
  return result;
}

std::string brokerJsonLine(const UploadReport& report, const std::string& worker, int deliveries) {
  auto line = nlohmann::ordered_json::parse(jsonLine(report));
  line["worker"] = worker.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(worker);
  line["deliveries"] = deliveries;
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

}  // namespace talvo::spool
