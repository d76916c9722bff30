#include "check/result_log.h"

#include "check/check_run.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/dos_texts.h"
#include "verdicts/verdict_texts.h"

namespace talvo::check {

using namespace services;

namespace {
constexpr int kLogChannel = 3;
}

void openResultLog() { openChannel("talvo-sy.log", kLogChannel, ForAppend); }

void writePassRecord() {
  selectChannel(kLogChannel);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(" ");
  printText(uploadName);
  printLine(verdicts::kPassedRecordEnd);
}

void writeInfectedRecord() {
  selectChannel(kLogChannel);
  printText(uploadName);
  printLine(verdicts::kInfectedRecordEnd);
}

void writeFailureRecord() {
  selectChannel(kLogChannel);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(verdicts::kFailedRecordMark);
  printText(uploadName);
  printText(" ");
  printLine(failedCheck);
}

}  // namespace talvo::check
