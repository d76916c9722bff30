// DOS error codes, the critical-error conditions, and the Result and Status
// that every DOS call gives back.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace talvo::platform {

// DOS error codes, as the DOS services return them (the extended error codes).
enum class DosError : std::uint16_t {
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  ArenaTrashed = 7,
  NotEnoughMemory = 8,
  InvalidBlock = 9,
  BadEnvironment = 10,
  BadFormat = 11,
  InvalidAccess = 12,
  InvalidDrive = 15,
  CurrentDirectory = 16,
  NoMoreFiles = 18,
  SharingViolation = 32,
  LockViolation = 33,
  FileExists = 80,
  CannotMake = 82,
  FailOnCriticalError = 83,  // the critical-error handler answered "fail"
};

// What a DOS critical-error handler is told about a device-level failure.
enum class CriticalCondition : std::uint8_t {
  WriteProtected = 0x00,
  UnknownUnit = 0x01,
  DriveNotReady = 0x02,
  UnknownCommand = 0x03,
  CrcError = 0x04,
  SeekError = 0x06,
  UnknownMedia = 0x07,
  SectorNotFound = 0x08,
  OutOfPaper = 0x09,
  WriteFault = 0x0A,
  ReadFault = 0x0B,
  GeneralFailure = 0x0C,
  SharingViolation = 0x0D,  // also lock violations
};

struct CriticalError {
  CriticalCondition condition;
  bool characterDevice = false;  // false: a disk
  friend bool operator==(const CriticalError&, const CriticalError&) = default;
};

// A failed DOS call: its error code and, for a device-level failure, what the
// critical-error handler was told (the code is then FailOnCriticalError).
struct Failure {
  DosError code;
  std::optional<CriticalError> critical{};
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The value of a DOS call, or its failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(failure) {}
  Result(DosError code) : state_(Failure{code}) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(state_); }
  DosError error() const { return failure().code; }

 private:
  std::variant<T, Failure> state_;
};

// A DOS call that gives nothing but success or its failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(failure) {}
  Status(DosError code) : failure_(Failure{code}) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }
  DosError error() const { return failure_->code; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace talvo::platform
