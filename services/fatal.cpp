// Fatal errors: the report, the end-of-run list, the key prompt on a console,
// the display put back and the process ended.
#include "services/fatal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/channels.h"
#include "services/console.h"
#include "services/run_state.h"
#include "verdicts/verdict_texts.h"

namespace talvo::services {

namespace {

using platform::DosError;

void writeOut(std::string_view bytes) {
  // A report that cannot be written is lost; the end goes on all the same.
  (void)dos().write(platform::kStandardOutput, bytes);
  if (outputIsConsole()) noteDirectOutput();
}

void keyPrompt() {
  writeOut("\r\nHit any key to return to system");
  // A fixed count of idle steps, not a timed wait.
  volatile std::uint32_t steps = 0;
  while (steps < 200u * 1000u) steps = steps + 1u;
  dos().flushKeyboard();
  (void)dos().readKey();
  writeOut("\r\n");
}

[[noreturn]] void finishRun() {
  runEndActions();
  const std::optional<FatalError>& error = runEnd().lastError;
  const bool operationError = error && std::holds_alternative<RunError>(*error);
  const bool environmentError = error && std::holds_alternative<EnvironmentError>(*error);
  if (operationError && inputIsConsole() && outputIsConsole()) keyPrompt();
  if (!environmentError) restoreDisplay();
  leaveRun();
}

std::uint16_t placeHash(const std::source_location& where) {
  // FNV-1a over file, line and column, folded to 16 bits.
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
  };
  mix(where.file_name());
  mix(std::to_string(where.line()));
  mix(":");
  mix(std::to_string(where.column()));
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

}  // namespace

void memoryRequestFailed(platform::DosError code, std::source_location where) {
  switch (code) {
    case DosError::NotEnoughMemory:
      fatalError(RunError::OutOfMemory, where);
    case DosError::ArenaTrashed:
      fatalError(EnvironmentError::MemoryArenaError, where);
    default:
      fatalError(EnvironmentError::FarHeapCorrupt, where);
  }
}

std::string statementLocation(std::source_location where) {
  // The first value names where the program stands in memory: it moves with
  // the load address from run to run and is the same for every place.
  const auto base = reinterpret_cast<std::uintptr_t>(&statementLocation);
  const auto segment = static_cast<std::uint16_t>(base >> 4);
  std::array<char, 10> text{};
  std::snprintf(text.data(), text.size(), "%04X:%04X", static_cast<unsigned>(segment),
                static_cast<unsigned>(placeHash(where)));
  return text.data();
}

std::string fullReport(RunError error, std::source_location where) {
  std::string report = "\r\n";
  report.append(errorMessage(error));
  report.append(verdicts::kFatalReportModule).append(" at address ");
  report.append(statementLocation(where));
  report.append("\r\n");
  return report;
}

std::string shortReport(EnvironmentError error) {
  std::string report = "\r\n";
  report.append(errorMessage(error));
  report.append("\r\n");
  return report;
}

void fatalError(RunError error, std::source_location where) {
  RunEnd& end = runEnd();
  end.lastError = error;
  if (runIsEnding()) {
    writeOut(fullReport(error, end.location));
    throw EndActionFailed{};
  }
  dropChannelSelection();
  end.location = where;
  writeOut(fullReport(error, where));
  finishRun();
}

void fatalError(EnvironmentError error) {
  runEnd().lastError = error;
  writeOut(shortReport(error));
  if (runIsEnding()) throw EndActionFailed{};
  dropChannelSelection();
  finishRun();
}

void fatalError(EnvironmentError error, std::source_location where) {
  if (!runIsEnding()) runEnd().location = where;
  fatalError(error);
}

void endRun(std::source_location where) {
  RunEnd& end = runEnd();
  end.lastError.reset();
  end.location = where;
  finishRun();
}

std::optional<FatalError> lastError() { return runEnd().lastError; }

}  // namespace talvo::services
