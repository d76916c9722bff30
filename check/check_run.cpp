// checkRun: banner, name check, the tool stages in order, and the pass and
// failure reports; a name with a control character is shown in caret form.
#include "check/check_run.h"

#include <algorithm>
#include <string_view>

#include "check/check_state.h"
#include "check/result_log.h"
#include "check/tool_stages.h"
#include "check/work_directory.h"
#include "services/console.h"
#include "services/dos_texts.h"
#include "services/fatal.h"
#include "verdicts/verdict_texts.h"

namespace talvo::check {

using namespace services;

namespace {

constexpr std::string_view kBanner = "Talvo.Exe v1.00  (c) 1994 the Talvo team  Built 12-24-2026       ";
constexpr std::string_view kTitleLine1 = "                                 Talvo.EXE                       ";
constexpr std::string_view kTitleLine2 = "                         Upload checking by the Talvo team        ";
constexpr std::string_view kTitleLine3 = "                                 Only checked uploads get in      ";
static_assert(kBanner.size() == 65 && kBanner.starts_with("Talvo.Exe v1.00"));
static_assert(kTitleLine1.size() == 65);
static_assert(kTitleLine2.size() == 66 && kTitleLine2.find_first_not_of(' ') == 25);
static_assert(kTitleLine3.size() == 66 && kTitleLine3.find_first_not_of(' ') == 33);

// The characters that would redirect, pipe or widen a command.
constexpr std::string_view kUnusableInName = "<>|*?";

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

// A DOS file name holds no control character; one in an upload name would
// reach the screen and the log as that byte (a line end, an end-of-file
// mark, an escape), so it is refused.
bool usableName(const Text& name) {
  if (compareText(name, "") == 0 || name.find_first_of(kUnusableInName) != Text::npos) return false;
  return std::none_of(name.begin(), name.end(), isControl);
}

// The name with each control character in caret form (^J, ^[, ^?), as the
// refused name is shown and recorded.
Text shownName(const Text& name) {
  Text shown;
  for (char c : name) {
    if (!isControl(c)) {
      shown.push_back(c);
      continue;
    }
    shown.push_back('^');
    shown.push_back(c == '\x7F' ? '?' : static_cast<char>(c + '@'));
  }
  return shown;
}

[[noreturn]] void passReport(const CheckState& run) {
  clearScreen();
  for (int line = 0; line < 9; ++line) printLine("");
  setForeground(1);
  printLine(kTitleLine1);
  setForeground(4);
  printLine(kTitleLine2);
  setForeground(5);
  printLine(kTitleLine3);
  setForeground(9);
  for (int line = 0; line < 4; ++line) printLine("");
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(" ");
  printText(run.uploadName);
  printLine(verdicts::kPassedLineEnd);
  writePassRecord(run);
  endRun();
}

[[noreturn]] void failureReport(const CheckState& run) {
  if (compareText(run.failedCheck, verdicts::kVirusCheck) == 0) {
    removeInfectedUpload(run);
    writeInfectedRecord(run);
  }
  writeFailureRecord(run);
  printText(dateString());
  printText(" ");
  printText(timeString());
  printText(verdicts::kFailedLineMark);
  printText(run.uploadName);
  printText(" ");
  printLine(run.failedCheck);
  endRun();
}

}  // namespace

void checkRun() {
  CheckState run;
  assignText(run.failedCheck, "");
  openResultLog();
  assignText(run.uploadName, commandTail());
  clearScreen();
  setScreenMode(0);
  setForeground(3);
  printLine(kBanner);
  setForeground(4);
  if (!usableName(run.uploadName)) {
    assignText(run.uploadName, shownName(run.uploadName));
    printLine("That is an ivalid file name!");
    assignText(run.failedCheck, verdicts::kNameCheck);
    failureReport(run);
  }
  presenceCheck();
  setForeground(3);
  printText("Working On File ");
  printLine(run.uploadName);
  printLine("PLEASE WAIT...");
  createWorkDirectory();
  if (!integrityTest(run)) failureReport(run);
  extraction(run);
  if (!virusScan(run)) failureReport(run);
  cleanUpWorkDirectory();
  archiveComment(run);
  passReport(run);
}

}  // namespace talvo::check
