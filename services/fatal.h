#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "platform/display.h"
#include "platform/dos.h"

namespace talvo::services {

// Operation errors: reported with the statement location.
enum class RunError : std::uint8_t {
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  StringFormulaTooComplex = 16,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// Environment errors: reported as the message alone.
enum class EnvironmentError : std::uint8_t {
  RequiresDos210,
  OutOfMemory,
  MemoryArenaError,
  FarHeapCorrupt,
};

using FatalError = std::variant<RunError, EnvironmentError>;

std::string_view errorMessage(RunError error);
std::string_view errorMessage(EnvironmentError error);
// The error that a device-level failure ends the run with.
RunError criticalErrorNumber(platform::CriticalError error);

// Starts the run on this host: the version and memory tests, the console
// flags, Ctrl-Break checking off, the console and the channels. Ends the
// process itself when the system is not fit to run the program.
void startRun(platform::Dos& dos, platform::Display& display);

// The run's platform, for the other services.
platform::Dos& dos();
platform::Display& display();
// The console flags, found once at start-up.
bool inputIsConsole();
bool outputIsConsole();

// Ctrl-Break checking: puts back the setting recorded last; records the
// setting in force now and switches checking off.
void putBackBreakChecking();
void recordBreakCheckingAndSwitchOff();

[[noreturn]] void fatalError(RunError error, std::source_location where = std::source_location::current());
[[noreturn]] void fatalError(EnvironmentError error);
// The same, for an environment error met at a statement of the run: a failure
// while the channels are closed is reported with this location.
[[noreturn]] void fatalError(EnvironmentError error, std::source_location where);
[[noreturn]] void endRun(std::source_location where = std::source_location::current());
std::optional<FatalError> lastError();

// A failed memory request: not enough memory is operation error 7, damaged
// memory records and every other failure are environment errors.
[[noreturn]] void memoryRequestFailed(platform::DosError code, std::source_location where);

// The end-of-run list: actions carried out first at every end, in order.
void addEndAction(void (*action)());

// The statement location printed in a full report, "XXXX:XXXX": the first
// value is the same for every place in one run, the second depends only on
// the place (file, line, column).
std::string statementLocation(std::source_location where);

// The two report forms, as written to standard output.
std::string fullReport(RunError error, std::source_location where);
std::string shortReport(EnvironmentError error);

}  // namespace talvo::services
