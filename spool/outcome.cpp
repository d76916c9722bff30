#include "spool/outcome.h"

#include <array>

namespace talvo::spool {

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Infected: return "infected";
    case Verdict::None: break;
  }
  return "none";
}

namespace {

constexpr std::array<std::string_view, 3> kChecks = {"File Integrity", "Virus Scan", "No File Name Entered!"};
constexpr std::string_view kFatalMark = " in module TALVO";

bool endsWith(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// The finding's name in a line of the scanner's: the last word before
// " FOUND", after the last ": " (a file name may hold ": " itself).
std::string findingIn(std::string_view line) {
  constexpr std::string_view kFound = " FOUND";
  if (!endsWith(line, kFound)) return {};
  line.remove_suffix(kFound.size());
  auto colon = line.rfind(": ");
  if (colon == std::string_view::npos) return {};
  std::string_view name = line.substr(colon + 2);
  if (name.empty() || name.find(' ') != std::string_view::npos) return {};
  return std::string(name);
}

}  // namespace

Outcome readOutcome(std::string_view output, std::string_view uploadName, int exitStatus) {
  Outcome outcome;
  const std::string passLine = std::string(" ") + std::string(uploadName) + " Has passed inspection...";
  const std::string failPrefix = std::string(" Fail Check ") + std::string(uploadName) + " ";
  std::string fatal;
  bool decided = false;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (auto finding = findingIn(line); !finding.empty()) outcome.findings.push_back(std::move(finding));
    if (endsWith(line, passLine)) {
      outcome.verdict = Verdict::Passed;
      outcome.failedCheck.clear();
      decided = true;
      continue;
    }
    if (auto at = line.find(failPrefix); at != std::string_view::npos) {
      std::string_view check = line.substr(at + failPrefix.size());
      for (auto known : kChecks) {
        if (check == known) {
          outcome.verdict = known == "Virus Scan" ? Verdict::Infected : Verdict::Failed;
          outcome.failedCheck = std::string(known);
          decided = true;
        }
      }
      continue;
    }
    if (auto at = line.find(kFatalMark); at != std::string_view::npos && !decided) fatal = std::string(line.substr(0, at));
  }
  if (!decided) {
    outcome.verdict = Verdict::None;
    outcome.message = !fatal.empty() ? fatal
                      : exitStatus > 128 ? "talvo was ended by signal " + std::to_string(exitStatus - 128)
                                         : "talvo ended without a verdict (exit status " + std::to_string(exitStatus) + ")";
  }
  return outcome;
}

}  // namespace talvo::spool
