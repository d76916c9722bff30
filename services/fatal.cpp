#include "services/fatal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/channels.h"
#include "services/console.h"

namespace talvo::services {

namespace {

using platform::CriticalCondition;
using platform::DosError;

// Paragraphs the program keeps for its data and stack, and with its text
// storage and other working memory.
constexpr std::uint32_t kDataParagraphs = 0x1000;
constexpr std::uint32_t kWorkingParagraphs = 0x2000;

// The fixed eight-character program name of the full report.
constexpr std::string_view kProgramName = "TALVO   ";

struct RunState {
  platform::Dos* dos = nullptr;
  platform::Display* display = nullptr;
  bool inputConsole = false;
  bool outputConsole = false;
  bool handlersInstalled = false;
  bool breakSwitchedOff = false;
  bool recordedBreak = false;
  std::optional<FatalError> lastError;
  std::vector<void (*)()> endActions;
  // Set while the end-of-run list runs; a failure there is reported and the
  // end goes on, with the location of the place where the end began.
  bool ending = false;
  std::source_location endLocation;
};

RunState& state() {
  static RunState run;
  return run;
}

// Thrown by fatalError while the end-of-run list runs, so that the list goes
// on after the report instead of starting the end once more.
struct EndActionFailed {};

constexpr std::array<std::pair<RunError, std::string_view>, 22> kMessages{{
    {RunError::IllegalFunctionCall, "Illegal function call"},
    {RunError::OutOfMemory, "Out of memory"},
    {RunError::OutOfStringSpace, "Out of string space"},
    {RunError::StringFormulaTooComplex, "String formula too complex"},
    {RunError::DeviceTimeout, "Device timeout"},
    {RunError::DeviceFault, "Device fault"},
    {RunError::OutOfPaper, "Out of paper"},
    {RunError::BadFileNameOrNumber, "Bad file name or number"},
    {RunError::FileNotFound, "File not found"},
    {RunError::BadFileMode, "Bad file mode"},
    {RunError::FileAlreadyOpen, "File already open"},
    {RunError::DeviceIoError, "Device I/O error"},
    {RunError::DiskFull, "Disk full"},
    {RunError::InputPastEndOfFile, "Input past end of file"},
    {RunError::BadFileName, "Bad file name"},
    {RunError::TooManyFiles, "Too many files"},
    {RunError::DeviceUnavailable, "Device unavailable"},
    {RunError::PermissionDenied, "Permission denied"},
    {RunError::DiskNotReady, "Disk not ready"},
    {RunError::DiskMediaError, "Disk-media error"},
    {RunError::PathFileAccessError, "Path/File access error"},
    {RunError::PathNotFound, "Path not found"},
}};

void writeOut(std::string_view bytes) {
  // A report that cannot be written is lost; the end goes on all the same.
  (void)dos().write(platform::kStandardOutput, bytes);
  if (state().outputConsole) noteDirectOutput();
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

void runEndActions() {
  auto& run = state();
  run.ending = true;
  // An action that fails has closed what failed; running it again goes on
  // with what remains.
  for (std::size_t i = 0; i < run.endActions.size(); ++i) {
    for (;;) {
      try {
        run.endActions[i]();
        break;
      } catch (const EndActionFailed&) {
      }
    }
  }
  run.ending = false;
}

[[noreturn]] void finishRun() {
  auto& run = state();
  runEndActions();
  const bool operationError = run.lastError && std::holds_alternative<RunError>(*run.lastError);
  const bool environmentError = run.lastError && std::holds_alternative<EnvironmentError>(*run.lastError);
  if (operationError && run.inputConsole && run.outputConsole) keyPrompt();
  if (!environmentError) restoreDisplay();
  if (run.handlersInstalled) dos().restoreHandlers();
  if (run.breakSwitchedOff) dos().setBreakChecking(run.recordedBreak);
  dos().exitProcess(0);
  // exitProcess does not return; the compiler cannot see that through the
  // virtual call.
  std::abort();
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

std::string_view errorMessage(RunError error) {
  for (const auto& [number, text] : kMessages)
    if (number == error) return text;
  return "Unprintable error";
}

std::string_view errorMessage(EnvironmentError error) {
  switch (error) {
    case EnvironmentError::RequiresDos210:
      return "Requires DOS 2.10 or later";
    case EnvironmentError::OutOfMemory:
      return "Out of memory";
    case EnvironmentError::MemoryArenaError:
      return "DOS memory-arena error";
    case EnvironmentError::FarHeapCorrupt:
      return "Far heap corrupt";
  }
  return "Far heap corrupt";
}

RunError criticalErrorNumber(platform::CriticalError error) {
  switch (error.condition) {
    case CriticalCondition::SharingViolation:
    case CriticalCondition::WriteProtected:
      return RunError::PermissionDenied;
    case CriticalCondition::UnknownUnit:
      return RunError::DeviceUnavailable;
    case CriticalCondition::OutOfPaper:
      return RunError::OutOfPaper;
    case CriticalCondition::WriteFault:
      return RunError::DeviceFault;
    default:
      break;
  }
  if (!error.characterDevice) {
    if (error.condition == CriticalCondition::DriveNotReady) return RunError::DiskNotReady;
    if (error.condition == CriticalCondition::UnknownMedia) return RunError::DiskMediaError;
    return RunError::DeviceIoError;
  }
  if (error.condition == CriticalCondition::DriveNotReady) return RunError::DeviceTimeout;
  return RunError::DeviceIoError;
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
  report.append(" in ").append("module ").append(kProgramName).append(" at address ");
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

void startRun(platform::Dos& dos, platform::Display& display) {
  auto& run = state();
  run = RunState{};
  run.dos = &dos;
  run.display = &display;
  resetConsole();
  resetChannels();

  const auto version = dos.version();
  if (version.major < 2) dos.exitProcess(0);
  if (version.major == 2 && version.minor < 10) fatalError(EnvironmentError::RequiresDos210);

  dos.installHandlers();
  run.handlersInstalled = true;

  // Too little memory for the data and stack is the short "Out of memory";
  // damaged memory records are reported as they are at every other request.
  if (auto status = dos.resizeProgramBlock(kDataParagraphs); !status) {
    if (status.error() == DosError::NotEnoughMemory) fatalError(EnvironmentError::OutOfMemory);
    memoryRequestFailed(status.error(), std::source_location::current());
  }

  run.inputConsole = dos.isConsole(platform::kStandardInput);
  run.outputConsole = dos.isConsole(platform::kStandardOutput);
  run.recordedBreak = dos.breakChecking();
  dos.setBreakChecking(false);
  run.breakSwitchedOff = true;

  if (auto status = dos.resizeProgramBlock(kWorkingParagraphs); !status)
    memoryRequestFailed(status.error(), std::source_location::current());

  startConsole();
  startChannels();
}

platform::Dos& dos() { return *state().dos; }
platform::Display& display() { return *state().display; }
bool inputIsConsole() { return state().inputConsole; }
bool outputIsConsole() { return state().outputConsole; }

void putBackBreakChecking() { dos().setBreakChecking(state().recordedBreak); }

void recordBreakCheckingAndSwitchOff() {
  auto& run = state();
  run.recordedBreak = dos().breakChecking();
  dos().setBreakChecking(false);
  run.breakSwitchedOff = true;
}

void fatalError(RunError error, std::source_location where) {
  auto& run = state();
  run.lastError = error;
  if (run.ending) {
    writeOut(fullReport(error, run.endLocation));
    throw EndActionFailed{};
  }
  dropChannelSelection();
  run.endLocation = where;
  writeOut(fullReport(error, where));
  finishRun();
}

void fatalError(EnvironmentError error) {
  auto& run = state();
  run.lastError = error;
  writeOut(shortReport(error));
  if (run.ending) throw EndActionFailed{};
  dropChannelSelection();
  finishRun();
}

void fatalError(EnvironmentError error, std::source_location where) {
  if (!state().ending) state().endLocation = where;
  fatalError(error);
}

void endRun(std::source_location where) {
  auto& run = state();
  run.lastError.reset();
  run.endLocation = where;
  finishRun();
}

std::optional<FatalError> lastError() { return state().lastError; }

void addEndAction(void (*action)()) { state().endActions.push_back(action); }

}  // namespace talvo::services
