#include "check/tool_stages.h"

#include "check/check_run.h"
#include "services/channels.h"
#include "services/commands.h"
#include "services/console.h"
#include "verdicts/verdict_texts.h"

namespace talvo::check {

using namespace services;

namespace {
constexpr int kScanBatchChannel = 11;
constexpr int kTestBatchChannel = 12;
constexpr int kExtractBatchChannel = 13;
constexpr int kTestVerdictChannel = 9;
constexpr int kScanVerdictChannel = 4;
}  // namespace

void presenceCheck() {
  openChannel("mcscan.bat", kScanBatchChannel, ForInput);
  openChannel("pktest.bat", kTestBatchChannel, ForInput);
  openChannel("pkunzipb.bat", kExtractBatchChannel, ForInput);
}

bool integrityTest() {
  setForeground(4);
  printLine("Testing File Integrity");
  runCommand(joinText("PKTEST.BAT ", uploadName));
  openChannel("temp.fil", kTestVerdictChannel, ForInput);
  if (compareText(readChars(1, kTestVerdictChannel), "1") == 0) {
    assignText(failedCheck, verdicts::kIntegrityCheck);
    return false;
  }
  closeChannel(kTestVerdictChannel);
  runCommand("del temp.fil");
  return true;
}

void extraction() {
  printText("Un-Zipping File ");
  printText(uploadName);
  printLine(" Using PKUNZIP.EXE");
  runCommand(joinText("pkunzipb ", uploadName));
}

bool virusScan() {
  setForeground(1);
  printText("Scanning File ");
  printText(uploadName);
  printLine(" Using McAfee Virus Scan");
  printLine("");
  runCommand("mcscan.bat");
  openChannel("temp.fi1", kScanVerdictChannel, ForInput);
  if (compareText(readChars(1, kScanVerdictChannel), "1") == 0) {
    assignText(failedCheck, verdicts::kVirusCheck);
    return false;
  }
  closeChannel(kScanVerdictChannel);
  runCommand("if exist temp.fi1 del temp.fi1");
  return true;
}

void archiveComment() {
  setForeground(4);
  printLine("Adding Zip Comment From `COMMENT.ASI'");
  runCommand(joinText("pkzip -z <comment.asi ", uploadName));
}

void removeInfectedUpload() {
  runCommand(joinText("del ", uploadName));
  printText(uploadName);
  printLine(" Has been Deleted!");
}

}  // namespace talvo::check
