// resolveChannelName: drive, current directory, "." and "..", forbidden
// characters, device names and the 129-character path limit; touches no file.
#include "services/channel_names.h"

#include <array>
#include <vector>

#include "platform/files/dos_names.h"

namespace talvo::services {

namespace {

constexpr std::size_t kMaxPathLength = 129;
constexpr std::array<std::string_view, 9> kDevices{"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                   "LPT1", "LPT2", "LPT3", "PIPE"};

Text upperText(std::string_view text) {
  Text result(text);
  for (char& ch : result) ch = platform::upperCaseLetter(ch);
  return result;
}

// The colon must be the fifth character, and what follows it is not looked at: "com1:9600" is a
// device, while "COM1" without a colon is treated as a file name.
bool isDeviceName(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  const Text head = upperText(name.substr(0, 4));
  for (auto device : kDevices)
    if (head == device) return true;
  return false;
}

bool isForbidden(char ch) {
  const auto code = static_cast<unsigned char>(ch);
  if (code < 0x20) return true;
  // The colon can be listed because the drive prefix is already removed when the characters are
  // tested.
  constexpr std::string_view kForbidden = "\"+,:;<=>[]|";
  return kForbidden.find(ch) != std::string_view::npos;
}

// A name component other than "." and "..": at most one dot, not at its start.
bool isPlainComponent(std::string_view component) {
  if (component.empty() || component.front() == '.') return false;
  // Without a dot both searches give npos and compare equal; "A.B.C" gives 1 and 3 and is refused.
  return component.find('.') == component.rfind('.');
}

}  // namespace

std::variant<ChannelName, RunError> resolveChannelName(std::string_view name, char drive,
                                                       std::optional<std::string_view> currentDirectory) {
  if (name.empty()) return RunError::BadFileNameOrNumber;
  if (isDeviceName(name)) return ChannelName{upperText(name), true};

  char driveLetter = platform::upperCaseLetter(drive);
  bool otherDrive = false;
  if (name.size() >= 2 && name[1] == ':') {
    // Compared before driveLetter is overwritten, since the current directory applies only to the
    // drive passed in.
    otherDrive = platform::upperCaseLetter(name[0]) != driveLetter;
    driveLetter = platform::upperCaseLetter(name[0]);
    name.remove_prefix(2);
  }

  Text full;
  if (name.empty() || !platform::isSeparator(name.front())) {
    // A relative name lies in the drive's current directory; only the current
    // drive's is known, another drive's is taken to be its root.
    if (!otherDrive) {
      if (!currentDirectory) return RunError::DeviceUnavailable;
      // The directory must come without its drive letter, as a colon in it would fail the
      // character test below.
      full = Text(*currentDirectory);
    }
    // A doubled separator does no harm here, because the split below skips runs of them.
    full.push_back('\\');
  }
  full.append(name);
  full = upperText(full);
  for (char ch : full)
    if (isForbidden(ch)) return RunError::BadFileName;

  std::vector<std::string_view> components;
  // The components are views into full, so full must not change from here until path is built.
  std::string_view rest = full;
  while (!rest.empty()) {
    while (!rest.empty() && platform::isSeparator(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !platform::isSeparator(rest[end])) ++end;
    const auto component = rest.substr(0, end);
    rest.remove_prefix(end);
    if (component == ".") continue;
    if (component == "..") {
      // Climbing above the root is an error; it does not stay at the root.
      if (components.empty()) return RunError::BadFileName;
      components.pop_back();
      continue;
    }
    if (!isPlainComponent(component)) return RunError::BadFileName;
    components.push_back(component);
  }

  // With drive C and directory "\WORK", the name "..\a.txt" becomes "\WORK\..\A.TXT" and ends as
  // "C:\A.TXT".
  Text path{driveLetter, ':'};
  for (auto component : components) path.append("\\").append(component);
  if (components.empty()) path.push_back('\\');
  // The limit applies after "." and ".." are resolved and counts the drive and colon.
  if (path.size() > kMaxPathLength) return RunError::BadFileName;
  return ChannelName{path, false};
}

}  // namespace talvo::services
