// The outcome of one check run (verdict, failed check, findings, why there
// is none) as read from what talvo wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvo::spool {

enum class Verdict { Passed, Failed, Infected, None };

// What one check run decided, read from what talvo wrote.
struct Outcome {
  Verdict verdict = Verdict::None;
  std::string failedCheck;            // "File Integrity", "Virus Scan", ...; empty when passed or no verdict
  std::vector<std::string> findings;  // each name the scanner reported, in its order, once an infected file
  std::string
      message;  // why there is no verdict: the batch files' lines, then the fatal report's message; or the service's
};

// "passed", "failed", "infected" or "none".
std::string_view verdictName(Verdict verdict);

// Reads the outcome from talvo's output for the upload name it was given:
// the last pass line or failure line for that very name decides (the name
// is the service's own, so an upload cannot forge one); without either, the
// batch files' lines that say why there is no verdict (those ending in "no
// verdict.", without a path in them), followed by the message of the fatal
// report, or a note of how talvo ended. The scanner's lines ("PATH: NAME
// FOUND") give the findings; one of the upload's copy TEMP.UNZ that an
// extracted file shares is left out, as the same finding seen twice.
Outcome readOutcome(std::string_view output, std::string_view uploadName, int exitStatus);

}  // namespace talvo::spool
