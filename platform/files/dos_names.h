// The rules of DOS names that touch no file: ASCII case, components and
// their endings, device names, path splitting and wildcard patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace talvo::platform {

// The rules of DOS names that touch no file. DOS folds case in ASCII only:
// a byte outside 'a'-'z' / 'A'-'Z' compares and prints as it is.
constexpr char upperCaseLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lowerCaseLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
// Whether two texts agree letter for letter without regard to ASCII case.
bool equalNoCase(std::string_view a, std::string_view b);

// A name component as DOS reads it: trailing blanks and dots are dropped
// ("A.ZIP ", "A.ZIP." and "A.ZIP. ." are all "A.ZIP"). A host entry is
// reached by the DOS name that it reads as, so host names that differ only
// in such an ending, or in case, are one DOS name. Empty when the component
// holds nothing else.
std::string_view dosComponent(std::string_view component);

// A backslash and a slash both separate the components of a DOS name.
constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The extension of one name component with its dot, from the last dot
// (".BAT" of "X.Y.BAT"); empty when it has no dot.
std::string_view extensionOf(std::string_view component);

// The two devices a name can stand for.
enum class DeviceName : std::uint8_t { None, Null, Console };
// Which device one name component names: "NUL" or "CON" in any case as the
// part before its first dot, so with any extension, and with or without one
// trailing colon ("NUL", "nul.txt", "CON:", "Nul.Bat").
DeviceName deviceName(std::string_view component);

// The components of a DOS name made absolute against the current directory
// (given without drive or leading backslash, "" at the root). "\" and "/"
// separate components, a leading one names the root, an optional "C:" names
// the drive (any other drive: InvalidDrive), "." and ".." resolve. A ".."
// that would climb above the root is PathNotFound; so is an empty middle
// component ("A\\B"), and so is a component that is only blanks and dots
// once "." and ".." are taken out ("...", ". "). Each component is given as
// DOS reads it (see dosComponent) and keeps its case. Pure: touches no file.
Result<std::vector<std::string>> splitDosPath(std::string_view currentDirectory, std::string_view name);

// Whether a host name matches a DOS search pattern, without regard to case.
// Name and extension are matched separately, split at the last dot (a name
// without a dot has an empty extension): "*" matches any run of characters,
// "?" one character, or none at the end of its field. So "*.*" matches every
// name, "*" and "*." only names without an extension. Pure.
bool matchDosPattern(std::string_view pattern, std::string_view name);

}  // namespace talvo::platform
