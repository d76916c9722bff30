#pragma once

// The texts by which talvo says what a check run decided, on its screen
// and in its result log, kept here once for the check run that writes them
// and for talvo-spool, which reads the verdict from talvo's screen text (a
// run that ends fatally writes no record, and a rotation of the log may come
// between). Data only: talvo-spool includes this and links nothing of the
// check run. The texts are as the program has always written them, byte for
// byte, their odd capitals and typos included: whatever reads the screen or
// the log depends on them.

#include <array>
#include <string_view>

namespace talvo::verdicts {

// The checks that can fail, as the failure line and the failure record name
// them.
inline constexpr std::string_view kIntegrityCheck = "File Integrity";
inline constexpr std::string_view kVirusCheck = "Virus Scan";
inline constexpr std::string_view kNameCheck = "No File Name Entered!";
inline constexpr std::array<std::string_view, 3> kFailedChecks = {kIntegrityCheck, kVirusCheck, kNameCheck};

// The screen's last line. A pass: the date, a blank, the time, a blank, the
// upload name, then kPassedLineEnd. A failure: the date, a blank, the time,
// kFailedLineMark, the upload name, a blank, the failed check.
inline constexpr std::string_view kPassedLineEnd = " Has passed inspection...";
inline constexpr std::string_view kFailedLineMark = " Fail Check ";

// The result log's records, laid out as the screen's lines; an infected
// upload has the infected record (the upload name, then kInfectedRecordEnd)
// before its failure record.
inline constexpr std::string_view kPassedRecordEnd = " Has Passes Inspection...";
inline constexpr std::string_view kFailedRecordMark = " Failed Check ";
inline constexpr std::string_view kInfectedRecordEnd = " Was infected With A Virus";

// The fatal report that ends a run with no verdict: a blank line, the
// error's message, kFatalReportModule (the program's name in eight
// characters), " at address " and the statement's location.
inline constexpr std::string_view kFatalReportModule = " in module TALVO   ";

}  // namespace talvo::verdicts
