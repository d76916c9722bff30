// The result log's records, written through channel 3; the pass and failure
// records begin with the date and time.
#include "check/result_log.h"

#include "services/channels.h"
#include "services/console.h"
#include "services/dos_texts.h"
#include "verdicts/verdict_texts.h"

namespace talvo::check {

using namespace services;

void openResultLog() { openChannel("talvo-sy.log", kResultLogChannel, ForAppend); }

void writePassRecord(const CheckState& run) {
  selectChannel(kResultLogChannel);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(" ");
  printText(run.uploadName);
  printLine(verdicts::kPassedRecordEnd);
}

void writeInfectedRecord(const CheckState& run) {
  selectChannel(kResultLogChannel);
  printText(run.uploadName);
  printLine(verdicts::kInfectedRecordEnd);
}

void writeFailureRecord(const CheckState& run) {
  selectChannel(kResultLogChannel);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(verdicts::kFailedRecordMark);
  printText(run.uploadName);
  printText(" ");
  printLine(run.failedCheck);
}

}  // namespace talvo::check
