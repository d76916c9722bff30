// readOutcome: the last pass or failure line for the service's own upload
// name, the scanner's findings once each, the batch files' no-verdict lines.
#include "spool/outcome.h"

#include <cctype>
#include <optional>
#include <set>

#include "verdicts/verdict_texts.h"

namespace talvo::spool {

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed:
      return "passed";
    case Verdict::Failed:
      return "failed";
    case Verdict::Infected:
      return "infected";
    case Verdict::None:
      break;
  }
  return "none";
}

namespace {

// Where the message of a fatal report ends: the program's name follows,
// padded with blanks.
constexpr std::string_view kFatalMark =
    verdicts::kFatalReportModule.substr(0, verdicts::kFatalReportModule.find_last_not_of(' ') + 1);

bool endsWith(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// A line of the scanner's: the finding's name, the last word before
// " FOUND", after the last ": " (a file name may hold ": " itself), and
// whether the file is TEMP.UNZ, the upload's own copy.
struct Finding {
  std::string name;
  bool inCopy = false;
};

std::optional<Finding> findingIn(std::string_view line) {
  constexpr std::string_view kFound = " FOUND";
  if (!endsWith(line, kFound)) return std::nullopt;
  line.remove_suffix(kFound.size());
  auto colon = line.rfind(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(colon + 2);
  if (name.empty() || name.find(' ') != std::string_view::npos) return std::nullopt;
  std::string path(line.substr(0, colon));
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view kCopy = "temp.unz";
  bool inCopy = path.ends_with(kCopy) && (path.size() == kCopy.size() || path[path.size() - kCopy.size() - 1] == '/' ||
                                          path[path.size() - kCopy.size() - 1] == '\\');
  return Finding{std::string(name), inCopy};
}

// Each finding once: the scan looks at the extracted files and at the
// upload's own copy that holds them, so a finding of the copy that an
// extracted file shares is the same one seen twice.
std::vector<std::string> eachOnce(const std::vector<Finding>& found) {
  std::set<std::string> extracted;
  for (const auto& finding : found)
    if (!finding.inCopy) extracted.insert(finding.name);
  std::vector<std::string> names;
  for (const auto& finding : found)
    if (!finding.inCopy || !extracted.contains(finding.name)) names.push_back(finding.name);
  return names;
}

// A batch file's own line that says why there is no verdict ("A file was too
// big to scan whole: no verdict."). The scanner's lines, which may carry
// names from the upload, hold the host path of the file they are about, so
// a line with a path separator is never taken for one.
bool isCauseLine(std::string_view line) {
  constexpr std::string_view kNoVerdict = "no verdict.";
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line.size() > kNoVerdict.size() && line.ends_with(kNoVerdict) &&
         line.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

Outcome readOutcome(std::string_view output, std::string_view uploadName, int exitStatus) {
  Outcome outcome;
  const std::string passLine = " " + std::string(uploadName) + std::string(verdicts::kPassedLineEnd);
  const std::string failPrefix = std::string(verdicts::kFailedLineMark) + std::string(uploadName) + " ";
  std::string fatal;
  std::string causes;
  std::vector<Finding> found;
  bool decided = false;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (auto finding = findingIn(line)) found.push_back(std::move(*finding));
    if (endsWith(line, passLine)) {
      outcome.verdict = Verdict::Passed;
      outcome.failedCheck.clear();
      decided = true;
      continue;
    }
    if (auto at = line.find(failPrefix); at != std::string_view::npos) {
      std::string_view check = line.substr(at + failPrefix.size());
      for (auto known : verdicts::kFailedChecks) {
        if (check == known) {
          outcome.verdict = known == verdicts::kVirusCheck ? Verdict::Infected : Verdict::Failed;
          outcome.failedCheck = std::string(known);
          decided = true;
        }
      }
      continue;
    }
    if (auto at = line.find(kFatalMark); at != std::string_view::npos && !decided)
      fatal = std::string(line.substr(0, at));
    if (isCauseLine(line)) {
      auto start = line.find_first_not_of(' ');
      if (!causes.empty()) causes += ' ';
      causes += line.substr(start);
    }
  }
  outcome.findings = eachOnce(found);
  if (!decided) {
    outcome.verdict = Verdict::None;
    std::string ending = !fatal.empty() ? fatal
                         : exitStatus > 128
                             ? "talvo was ended by signal " + std::to_string(exitStatus - 128)
                             : "talvo ended without a verdict (exit status " + std::to_string(exitStatus) + ")";
    // The fatal report says only which file was missing; the batch files'
    // own lines say why.
    outcome.message = causes.empty() ? ending : causes + " (talvo: " + ending + ")";
  }
  return outcome;
}

}  // namespace talvo::spool
