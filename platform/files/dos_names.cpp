// DOS names: case folding, path splitting against the current directory,
// and wildcard matching of name and extension apart.
#include "platform/files/dos_names.h"

#include <utility>

namespace talvo::platform {

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upperCaseLetter(c);
  return result;
}

std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowerCaseLetter(c);
  return result;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperCaseLetter(a[i]) != upperCaseLetter(b[i])) return false;
  return true;
}

std::string_view dosComponent(std::string_view component) {
  std::size_t end = component.find_last_not_of(" .");
  return end == std::string_view::npos ? std::string_view() : component.substr(0, end + 1);
}

std::string_view extensionOf(std::string_view component) {
  std::size_t dot = component.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : component.substr(dot);
}

DeviceName deviceName(std::string_view component) {
  if (!component.empty() && component.back() == ':') component.remove_suffix(1);
  std::string_view stem = component.substr(0, component.find('.'));
  if (equalNoCase(stem, "NUL")) return DeviceName::Null;
  if (equalNoCase(stem, "CON")) return DeviceName::Console;
  return DeviceName::None;
}

namespace {

// Appends the components of a relative path, resolving "." and "..".
// An empty component is refused unless it is the last one (a trailing separator).
Status appendComponents(std::vector<std::string>& parts, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view component = path.substr(start, end - start);
    bool last = end >= path.size();
    if (component.empty()) {
      if (!last) return DosError::PathNotFound;
    } else if (component.find('\0') != std::string_view::npos) {
      // A NUL would cut the host name short and make it name something else.
      return DosError::PathNotFound;
    } else if (component == "..") {
      if (parts.empty()) return DosError::PathNotFound;
      parts.pop_back();
    } else if (component != ".") {
      // "NAME." and "NAME " are NAME: a new file gets the plain name, and
      // an existing one is found by it.
      std::string_view name = dosComponent(component);
      if (name.empty()) return DosError::PathNotFound;
      parts.emplace_back(name);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> splitDosPath(std::string_view currentDirectory, std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return DosError::InvalidDrive;
    name.remove_prefix(2);
  }
  if (name.empty()) return DosError::PathNotFound;

  std::vector<std::string> parts;
  if (isSeparator(name.front())) {
    name.remove_prefix(1);
  } else if (!currentDirectory.empty()) {
    if (auto status = appendComponents(parts, currentDirectory); !status) return status.failure();
  }
  if (!name.empty()) {
    if (auto status = appendComponents(parts, name); !status) return status.failure();
  }
  return parts;
}

}  // namespace talvo::platform

namespace talvo::platform {

namespace {

// Wildcard matching of one field, backtracking to the last "*" only, so that
// it stays linear in practice whatever the pattern.
bool matchField(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || upperCaseLetter(pattern[p]) == upperCaseLetter(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // What is left of the pattern must match nothing: "*", and "?" at the end of a field.
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool matchDosPattern(std::string_view pattern, std::string_view name) {
  auto [patternBase, patternExtension] = splitExtension(pattern);
  auto [nameBase, nameExtension] = splitExtension(name);
  return matchField(patternBase, nameBase) && matchField(patternExtension, nameExtension);
}

}  // namespace talvo::platform
