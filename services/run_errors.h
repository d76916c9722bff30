// The errors that end a run: operation errors with their numbers, environment
// errors, their messages, and the error for a device-level failure.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/result.h"

namespace talvo::services {

// Operation errors: reported with the statement location.
enum class RunError : std::uint8_t {
  // The numbers have gaps, so messages are found by value, not by position; a new error also needs
  // its entry in kRunErrorMessages and a larger count there.
  IllegalFunctionCall = 5,
  // Prints the same words as EnvironmentError::OutOfMemory, but in the full report with a
  // location.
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
  // Raised by startRun for versions 2.00 to 2.09; a major version below 2 ends the process without
  // a report.
  RequiresDos210,
  // Used when the first resize at start-up, for data and stack, finds too little memory; later
  // shortages go through memoryRequestFailed and become RunError::OutOfMemory.
  OutOfMemory,
  MemoryArenaError,
  // memoryRequestFailed falls back to this for any code other than too little memory or damaged
  // memory records.
  FarHeapCorrupt,
};

using FatalError = std::variant<RunError, EnvironmentError>;

// The message of each error, as the reports print it.
constexpr std::array<std::pair<RunError, std::string_view>, 22> kRunErrorMessages{{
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

constexpr std::array<std::pair<EnvironmentError, std::string_view>, 4> kEnvironmentErrorMessages{{
    {EnvironmentError::RequiresDos210, "Requires DOS 2.10 or later"},
    {EnvironmentError::OutOfMemory, "Out of memory"},
    {EnvironmentError::MemoryArenaError, "DOS memory-arena error"},
    {EnvironmentError::FarHeapCorrupt, "Far heap corrupt"},
}};

// Searches the table in order and returns a view of a string literal, so the result stays valid
// for the whole run.
constexpr std::string_view errorMessage(RunError error) {
  for (const auto& [number, text] : kRunErrorMessages)
    if (number == error) return text;
  // Reached only by a value without a table entry, such as 6 cast to RunError.
  return "Unprintable error";
}

constexpr std::string_view errorMessage(EnvironmentError error) {
  for (const auto& [kind, text] : kEnvironmentErrorMessages)
    if (kind == error) return text;
  // The fallback has the same text as FarHeapCorrupt, matching the default case of
  // memoryRequestFailed.
  return "Far heap corrupt";
}

// The error that a device-level failure ends the run with.
RunError criticalErrorNumber(platform::CriticalError error);

}  // namespace talvo::services
