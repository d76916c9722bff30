// The name helpers, with the 8.3 form of a name's parts where wildcards
// fill them.
#include "interpreter/names.h"

#include <algorithm>

#include "interpreter/command_line.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

// One part (name or extension) as DOS's 8.3 form holds it, "?" where "*" filled it.
std::string fixedPart(std::string_view part, std::size_t width) {
  std::string result;
  for (char c : part) {
    if (result.size() == width) break;
    if (c == '*') {
      // Whatever follows the "*" is ignored, so "A*B" comes out the same as "A*".
      result.append(width - result.size(), '?');
      break;
    }
    result += c;
  }
  result.resize(width, ' ');
  return result;
}

// One index serves both texts, since "*" ends the loop: "REPORT" under "X*" gives "XEPORT". A "?"
// beyond the end of the source adds nothing.
std::string renamedPart(std::string_view source, std::string_view pattern) {
  std::string result;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i < source.size()) result += source.substr(i);
      break;
    }
    if (pattern[i] == '?') {
      if (i < source.size()) result += source[i];
    } else {
      result += pattern[i];
    }
  }
  return result;
}

}  // namespace

bool hasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Scans back to just after the last separator or a drive's colon. The result is a view into `name`
// and must not outlive its characters.
std::string_view directoryPart(std::string_view name) {
  std::size_t i = name.size();
  while (i > 0 && !platform::isSeparator(name[i - 1]) && !(i == 2 && name[1] == ':')) --i;
  return name.substr(0, i);
}

std::string_view lastComponent(std::string_view name) { return name.substr(directoryPart(name).size()); }

bool matchesEveryName(std::string_view pattern) {
  std::string_view last = lastComponent(pattern);
  // A name without a dot is turned down here, before its blank extension would be built. The split
  // is at the first dot, while applyRenamePattern splits at the last.
  std::size_t dot = last.find('.');
  if (dot == std::string_view::npos) return false;
  std::string fixed = fixedPart(last.substr(0, dot), 8) + fixedPart(last.substr(dot + 1), 3);
  return std::ranges::all_of(fixed, [](char c) { return c == '?'; });
}

std::string applyRenamePattern(std::string_view fileName, std::string_view pattern) {
  auto split = [](std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::pair{name, std::string_view()};
    return std::pair{name.substr(0, dot), name.substr(dot + 1)};
  };
  auto [fileBase, fileExtension] = split(fileName);
  auto [patternBase, patternExtension] = split(pattern);
  // "REPORT.TXT" under "X*.B?" gives "XEPORT" here and "BX" as the extension below.
  std::string result = renamedPart(fileBase, patternBase);
  bool patternHasDot = pattern.find('.') != std::string_view::npos;
  std::string extension = renamedPart(fileExtension, patternExtension);
  // An empty extension brings no dot with it: "README" under "*.*" stays "README", and "A.TXT"
  // under "B" becomes "B".
  if (patternHasDot && !extension.empty()) result += "." + extension;
  return result;
}

bool namesDevice(std::string_view name) {
  return platform::deviceName(lastComponent(name)) != platform::DeviceName::None;
}

std::string absoluteName(std::string_view currentDirectory, std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && (name[0] == 'C' || name[0] == 'c')) name.remove_prefix(2);
  if (!name.empty() && platform::isSeparator(name[0])) return std::string(name);
  std::string result = "\\";
  result += currentDirectory;
  // At the root the directory is empty, and a second backslash would give "\\X" instead of "\X".
  if (!currentDirectory.empty()) result += '\\';
  result += name;
  return result;
}

}  // namespace talvo::interpreter
