// The result log's records, written through channel 3; the pass and failure
// records begin with the date and time.
#include "check/result_log.h"

#include "check/check_run.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/dos_texts.h"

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
  printLine(" Has Passes Inspection...");
}

void writeInfectedRecord() {
  selectChannel(kLogChannel);
  printText(uploadName);
  printLine(" Was infected With A Virus");
}

void writeFailureRecord() {
  selectChannel(kLogChannel);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(" Failed Check ");
  printText(uploadName);
  printText(" ");
  printLine(failedCheck);
}

}  // namespace talvo::check
