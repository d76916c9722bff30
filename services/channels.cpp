// File channels: a table of open channels, each with a 512-byte buffer; an
// append channel finds its append position again whenever its buffer goes out.
#include "services/channels.h"

#include <array>
#include <map>
#include <new>
#include <optional>

#include "services/append_position.h"
#include "services/channel_names.h"
#include "services/fatal.h"
#include "services/run_state.h"

namespace talvo::services {

namespace {

using platform::DosError;
using platform::Failure;
using platform::OpenAccess;
using platform::SeekOrigin;

constexpr std::size_t kBufferSize = 512;

struct FileChannel {
  int number = 0;
  ChannelMode mode = ForInput;
  platform::FileHandle file = 0;
  Text path;
  std::array<char, kBufferSize> buffer{};
  std::size_t fill = 0;
  std::size_t position = 0;
  std::optional<std::uint64_t> appendEnd;  // where this channel's last write to its file ended
};

struct ChannelTable {
  std::map<int, FileChannel> open;
  std::optional<int> current;
};

ChannelTable& channels() {
  static ChannelTable table;
  return table;
}

bool isSharingFailure(const Failure& failure) {
  return failure.code == DosError::SharingViolation || failure.code == DosError::LockViolation;
}

// A refused read, write or close: a device-level failure through the
// critical-error table, a sharing or lock violation 70, anything else 75.
RunError refusedAccess(const Failure& failure) {
  if (failure.critical) return criticalErrorNumber(*failure.critical);
  return isSharingFailure(failure) ? RunError::PermissionDenied : RunError::PathFileAccessError;
}

RunError inputOpenFailure(const Failure& failure) {
  if (failure.critical) return criticalErrorNumber(*failure.critical);
  switch (failure.code) {
    case DosError::PathNotFound:
      return RunError::PathNotFound;
    case DosError::AccessDenied:
      return RunError::PathFileAccessError;
    case DosError::SharingViolation:
    case DosError::LockViolation:
      return RunError::PermissionDenied;
    default:
      return RunError::FileNotFound;
  }
}

RunError appendOpenFailure(const Failure& failure) {
  if (failure.critical) return criticalErrorNumber(*failure.critical);
  switch (failure.code) {
    case DosError::PathNotFound:
      return RunError::PathNotFound;
    case DosError::CannotMake:
      return RunError::TooManyFiles;
    case DosError::SharingViolation:
    case DosError::LockViolation:
      return RunError::PermissionDenied;
    default:
      return RunError::PathFileAccessError;
  }
}

// Closes a file whose open has failed half-way; a failure of this close is
// not reported, the first failure is.
void abandonFile(platform::FileHandle file) { (void)dos().close(file); }

// Frees the channel's record, closing its file, and ends the run.
[[noreturn]] void failChannel(int number, RunError error, std::source_location where) {
  auto& table = channels();
  if (auto found = table.open.find(number); found != table.open.end()) {
    abandonFile(found->second.file);
    table.open.erase(found);
  }
  if (table.current == number) table.current.reset();
  fatalError(error, where);
}

// Reads the whole of buffer from the file's current place, or less at its end.
platform::Result<std::size_t> readFully(platform::FileHandle file, std::span<char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    auto got = dos().read(file, buffer.subspan(total));
    if (!got) return got.failure();
    if (*got == 0) break;
    total += *got;
  }
  return total;
}

// Places the file at its append position: on the first end-of-file mark
// among its last 128 bytes, else at its end. Gives the position, or the
// failure of the file's operations.
platform::Result<std::uint64_t> seekAppendPosition(platform::FileHandle file) {
  auto size = dos().seek(file, 0, SeekOrigin::End);
  if (!size || *size == 0) return size;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(*size, kAppendSearchLength));
  if (auto at = dos().seek(file, static_cast<std::int64_t>(*size - length), SeekOrigin::Start); !at) return at;
  std::array<char, kAppendSearchLength> tail{};
  auto got = readFully(file, std::span(tail.data(), length));
  if (!got) return got.failure();
  const auto position = appendPosition(*size, std::span<const char>(tail.data(), *got));
  return dos().seek(file, static_cast<std::int64_t>(position), SeekOrigin::Start);
}

// The append position is found when the bytes are written, not only when
// the channel was opened: a line that a command added to the file since
// stays. While the file ends where this channel's last write ended, the
// next write simply follows it.
platform::Result<std::uint64_t> placeForAppend(FileChannel& channel) {
  auto size = dos().seek(channel.file, 0, SeekOrigin::End);
  if (!size) return size;
  if (channel.appendEnd && *channel.appendEnd == *size) return size;
  return seekAppendPosition(channel.file);
}

// Writes the bytes waiting in an append channel's buffer. A failed block is
// dropped and the channel closed before the run ends.
void flushBuffer(FileChannel& channel, std::source_location where) {
  if (channel.position == 0) return;
  const auto length = channel.position;
  channel.position = 0;
  auto start = placeForAppend(channel);
  if (!start) failChannel(channel.number, refusedAccess(start.failure()), where);
  auto written = dos().write(channel.file, std::span<const char>(channel.buffer.data(), length));
  if (!written) failChannel(channel.number, refusedAccess(written.failure()), where);
  channel.appendEnd = *start + *written;
  if (*written < length) failChannel(channel.number, RunError::DiskFull, where);
}

void storeBytes(FileChannel& channel, std::string_view bytes, std::source_location where) {
  for (char byte : bytes) {
    if (channel.position == kBufferSize) flushBuffer(channel, where);
    channel.buffer[channel.position++] = byte;
  }
}

platform::FileHandle openForInput(const Text& path, std::source_location where) {
  auto opened = dos().open(path, OpenAccess::Read);
  if (!opened) fatalError(inputOpenFailure(opened.failure()), where);
  return *opened;
}

platform::FileHandle openForAppend(const Text& path, std::source_location where) {
  auto opened = dos().open(path, OpenAccess::ReadWrite);
  if (!opened && !opened.failure().critical && opened.error() == DosError::FileNotFound) {
    auto created = dos().create(path, 0);
    if (!created) fatalError(appendOpenFailure(created.failure()), where);
    if (auto closed = dos().close(*created); !closed) fatalError(refusedAccess(closed.failure()), where);
    opened = dos().open(path, OpenAccess::ReadWrite);
  }
  if (!opened && !opened.failure().critical && opened.error() == DosError::AccessDenied) {
    // An append channel must be able to read its file to find where to
    // write: a file that may only be written is refused all the same.
    auto writeOnly = dos().open(path, OpenAccess::Write);
    if (writeOnly) abandonFile(*writeOnly);
    if (!writeOnly && writeOnly.failure().critical)
      fatalError(criticalErrorNumber(*writeOnly.failure().critical), where);
    fatalError(RunError::PathFileAccessError, where);
  }
  if (!opened) fatalError(appendOpenFailure(opened.failure()), where);
  return *opened;
}

}  // namespace

void openChannel(std::string_view name, int number, ChannelMode mode, std::source_location where) {
  auto& table = channels();
  table.current.reset();
  const auto currentDirectory = dos().currentDirectory();
  std::optional<std::string_view> directory;
  if (currentDirectory) directory = *currentDirectory;
  auto resolved = resolveChannelName(name, dos().currentDrive(), directory);
  if (auto* error = std::get_if<RunError>(&resolved)) fatalError(*error, where);
  const auto& channelName = std::get<ChannelName>(resolved);

  if (number < 1 || number > 255) fatalError(RunError::BadFileNameOrNumber, where);
  if (table.open.contains(number)) fatalError(RunError::FileAlreadyOpen, where);
  if (channelName.device) fatalError(RunError::DeviceUnavailable, where);
  if (mode == ForAppend) {
    for (const auto& [other, channel] : table.open)
      if (channel.path == channelName.path) fatalError(RunError::FileAlreadyOpen, where);
  }

  // The record is made before the file is opened, and joins the table
  // without a further allocation once the file is open.
  std::map<int, FileChannel> record;
  try {
    auto& fresh = record[number];
    fresh.number = number;
    fresh.mode = mode;
    fresh.path = channelName.path;
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfMemory, where);
  }
  auto& fresh = record.begin()->second;
  if (mode == ForInput) {
    fresh.file = openForInput(fresh.path, where);
  } else {
    fresh.file = openForAppend(fresh.path, where);
    // The file must be readable to the end now, though the records are
    // placed again when they are written.
    if (auto placed = seekAppendPosition(fresh.file); !placed) {
      abandonFile(fresh.file);
      fatalError(refusedAccess(placed.failure()), where);
    }
  }
  table.open.insert(record.extract(number));
}

Text readChars(int count, int number, std::source_location where) {
  auto& table = channels();
  table.current.reset();
  auto found = table.open.find(number);
  if (found == table.open.end()) fatalError(RunError::BadFileNameOrNumber, where);
  auto& channel = found->second;
  if (channel.mode != ForInput) fatalError(RunError::InputPastEndOfFile, where);
  if (count < 0 || static_cast<std::size_t>(count) > kMaxTextLength) fatalError(RunError::IllegalFunctionCall, where);
  Text result;
  try {
    result.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfStringSpace, where);
  }
  while (result.size() < static_cast<std::size_t>(count)) {
    if (channel.position == channel.fill) {
      auto got = dos().read(channel.file, std::span(channel.buffer.data(), kBufferSize));
      if (!got) fatalError(refusedAccess(got.failure()), where);
      channel.fill = *got;
      channel.position = 0;
      if (channel.fill == 0) fatalError(RunError::InputPastEndOfFile, where);
    }
    const char byte = channel.buffer[channel.position];
    // The end-of-file mark is the end of the data and is not taken.
    if (byte == '\x1A') fatalError(RunError::InputPastEndOfFile, where);
    ++channel.position;
    result.push_back(byte);
  }
  return result;
}

void closeChannel(int number, std::source_location where) {
  auto& table = channels();
  table.current.reset();
  auto found = table.open.find(number);
  if (found == table.open.end()) return;
  auto& channel = found->second;
  if (channel.mode == ForAppend) flushBuffer(channel, where);
  const auto file = channel.file;
  table.open.erase(found);
  if (auto closed = dos().close(file); !closed) fatalError(refusedAccess(closed.failure()), where);
}

void closeAllChannels() {
  auto& table = channels();
  while (!table.open.empty()) closeChannel(table.open.begin()->first);
}

void selectChannel(int number, std::source_location where) {
  auto& table = channels();
  auto found = table.open.find(number);
  if (number < 1 || number > 255 || found == table.open.end()) fatalError(RunError::BadFileNameOrNumber, where);
  if (found->second.mode == ForInput) fatalError(RunError::BadFileMode, where);
  table.current = number;
}

bool printToChannel(std::string_view text, bool lineEnd, std::source_location where) {
  auto& table = channels();
  if (!table.current) return false;
  auto found = table.open.find(*table.current);
  if (found == table.open.end()) {
    table.current.reset();
    return false;
  }
  storeBytes(found->second, text, where);
  if (lineEnd) {
    storeBytes(found->second, "\r\n", where);
    table.current.reset();
  }
  return true;
}

void dropChannelSelection() { channels().current.reset(); }

void startChannels() { addEndAction(&closeAllChannels); }

void resetChannels() { channels() = ChannelTable{}; }

}  // namespace talvo::services
