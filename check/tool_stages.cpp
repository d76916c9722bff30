// The tool stages: each runs its batch file or command; the test and the scan
// read the one-character verdict their batch file leaves (temp.fil, temp.fi1).
#include "check/tool_stages.h"

#include "services/channels.h"
#include "services/commands.h"
#include "services/console.h"
#include "verdicts/verdict_texts.h"

namespace talvo::check {

using namespace services;

// Runs before createWorkDirectory, so a missing batch file ends the run with no \90210 left behind
// to end the next run as well.
void presenceCheck() {
  openChannel("mcscan.bat", kScanBatchChannel, ForInput);
  openChannel("pktest.bat", kTestBatchChannel, ForInput);
  openChannel("pkunzipb.bat", kExtractBatchChannel, ForInput);
}

bool integrityTest(CheckState& run) {
  setForeground(4);
  printLine("Testing File Integrity");
  runCommand(joinText("PKTEST.BAT ", run.uploadName));
  openChannel("temp.fil", kTestVerdictChannel, ForInput);
  // Only a first character of "1" fails the test; failedCheck is set before returning because
  // failureReport prints and logs it.
  if (compareText(readChars(1, kTestVerdictChannel), "1") == 0) {
    assignText(run.failedCheck, verdicts::kIntegrityCheck);
    return false;
  }
  // Closed before the DEL, so that the file is not deleted while a channel still holds it.
  closeChannel(kTestVerdictChannel);
  runCommand("del temp.fil");
  return true;
}

void extraction(const CheckState& run) {
  printText("Un-Zipping File ");
  printText(run.uploadName);
  printLine(" Using PKUNZIP.EXE");
  runCommand(joinText("pkunzipb ", run.uploadName));
}

bool virusScan(CheckState& run) {
  setForeground(1);
  printText("Scanning File ");
  printText(run.uploadName);
  printLine(" Using McAfee Virus Scan");
  printLine("");
  runCommand("mcscan.bat");
  openChannel("temp.fi1", kScanVerdictChannel, ForInput);
  if (compareText(readChars(1, kScanVerdictChannel), "1") == 0) {
    // failureReport compares failedCheck with this same text to decide whether to delete the
    // upload and write the infected record.
    assignText(run.failedCheck, verdicts::kVirusCheck);
    return false;
  }
  closeChannel(kScanVerdictChannel);
  // The IF EXIST keeps DEL from complaining when the file is already gone.
  runCommand("if exist temp.fi1 del temp.fi1");
  return true;
}

void archiveComment(const CheckState& run) {
  setForeground(4);
  printLine("Adding Zip Comment From `COMMENT.ASI'");
  // The interpreter feeds comment.asi to pkzip as standard input; usableName has already refused
  // names with redirection characters of their own.
  runCommand(joinText("pkzip -z <comment.asi ", run.uploadName));
}

void removeInfectedUpload(const CheckState& run) {
  runCommand(joinText("del ", run.uploadName));
  printText(run.uploadName);
  printLine(" Has been Deleted!");
}

}  // namespace talvo::check
