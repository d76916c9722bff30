// Fatal errors and the end of the run: the full and short reports, the
// statement location, and the failed memory request.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "services/run_errors.h"

namespace talvo::services {

[[noreturn]] void fatalError(RunError error, std::source_location where = std::source_location::current());
[[noreturn]] void fatalError(EnvironmentError error);
// The same, for an environment error met at a statement of the run: a failure
// while the channels are closed is reported with this location.
[[noreturn]] void fatalError(EnvironmentError error, std::source_location where);
[[noreturn]] void endRun(std::source_location where = std::source_location::current());
std::optional<FatalError> lastError();

// A failed memory request: not enough memory is RunError::OutOfMemory,
// damaged memory records and every other failure are environment errors.
[[noreturn]] void memoryRequestFailed(platform::DosError code, std::source_location where);

// The statement location printed in a full report, "XXXX:XXXX": the first
// value is the same for every place in one run, the second depends only on
// the place (file, line, column).
std::string statementLocation(std::source_location where);

// The two report forms, as written to standard output.
std::string fullReport(RunError error, std::source_location where);
std::string shortReport(EnvironmentError error);

}  // namespace talvo::services
