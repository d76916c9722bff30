// Fuzzes the resolution of a channel's file name against the current directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "services/channel_names.h"

namespace {

using talvo::services::ChannelName;
using talvo::services::resolveChannelName;
using talvo::services::RunError;

void require(bool condition) {
  if (!condition) std::abort();
}

// A current directory as the platform gives it: capitals, "\" between components.
std::string makeCurrentDirectory(std::string_view raw) {
  std::string directory;
  for (const unsigned char byte : raw) {
    const char c = static_cast<char>(byte % 38);
    if (c < 26)
      directory += static_cast<char>('A' + c);
    else if (c < 36)
      directory += static_cast<char>('0' + (c - 26));
    else if (!directory.empty() && directory.back() != '\\')
      directory += '\\';
  }
  while (!directory.empty() && directory.back() == '\\') directory.pop_back();
  return directory;
}

bool namesDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string head;
  for (const char c : name.substr(0, 4)) head += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string_view device : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
    if (head == device) return true;
  return false;
}

bool forbiddenInPath(unsigned char c) {
  return c < 0x20 || std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Each component of a resolved path is a real name: not empty (except the
// root itself), not "." or "..", and it does not begin with a dot.
void checkComponents(std::string_view rest) {
  if (rest.empty()) return;
  std::size_t start = 0;
  while (true) {
    const auto end = rest.find('\\', start);
    const auto component = rest.substr(start, end == std::string_view::npos ? rest.size() - start : end - start);
    require(!component.empty() && component.front() != '.');
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

void checkPath(const ChannelName& resolved, std::string_view name) {
  // A device name is refused by the caller; its path is not a file's.
  require(resolved.device == namesDevice(name));
  if (resolved.device) return;
  const std::string_view path = resolved.path;
  const bool ownDrive = name.size() >= 2 && name[1] == ':';
  const char drive = ownDrive ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))) : 'C';
  require(path.size() >= 3 && path.size() <= 129);
  require(path[0] == drive && path[1] == ':' && path[2] == '\\');
  for (const unsigned char c : path.substr(3)) {
    require(!(c >= 'a' && c <= 'z'));
    require(!forbiddenInPath(c));
  }
  checkComponents(path.substr(3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool knownDirectory = input.ConsumeBool();
  const std::string currentDirectory = makeCurrentDirectory(input.ConsumeRandomLengthString(160));
  const std::string name = input.ConsumeRemainingBytesAsString();
  const auto current = knownDirectory ? std::optional<std::string_view>(currentDirectory) : std::nullopt;

  const auto result = resolveChannelName(name, 'C', current);
  if (const auto* error = std::get_if<RunError>(&result)) {
    require(*error == RunError::BadFileNameOrNumber || *error == RunError::BadFileName ||
            *error == RunError::DeviceUnavailable);
    if (name.empty()) require(*error == RunError::BadFileNameOrNumber);
    return 0;
  }
  const auto& resolved = std::get<ChannelName>(result);
  require(!name.empty());
  checkPath(resolved, name);

  // A name that needs the current drive's current directory cannot resolve
  // without it (another drive's is taken to be its root).
  const bool ownDrive = name.size() >= 2 && name[1] == ':';
  const bool currentDrive = !ownDrive || std::toupper(static_cast<unsigned char>(name[0])) == 'C';
  const std::string_view afterDrive = std::string_view(name).substr(ownDrive ? 2 : 0);
  const bool relative = afterDrive.empty() || (afterDrive[0] != '\\' && afterDrive[0] != '/');
  if (relative && currentDrive && !resolved.device) require(knownDirectory);
  return 0;
}
