// isVariable and variableValue over "NAME=value" entries.
#include "platform/host/environment.h"

#include "platform/files/dos_names.h"

namespace talvo::platform {

bool isVariable(std::string_view entry, std::string_view name, NameCase rule) {
  std::size_t equals = entry.find('=');
  // Comparing lengths first keeps "PATH" from matching "PATHEXT=x", whose "=" is at 7 and not at
  // 4.
  if (equals == std::string_view::npos || equals != name.size()) return false;
  std::string_view entryName = entry.substr(0, equals);
  return rule == NameCase::Exact ? entryName == name : equalNoCase(entryName, name);
}

std::optional<std::string_view> variableValue(std::span<const std::string> environment, std::string_view name,
                                              NameCase rule) {
  // A match has its "=" at name.size(), so the value starts one past it. The view is valid only
  // while the entry is unchanged.
  for (const std::string& entry : environment)
    if (isVariable(entry, name, rule)) return std::string_view(entry).substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace talvo::platform
