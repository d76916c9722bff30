// Environment entries looked up by name, with the name's case kept or
// ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvo::platform {

// How a variable's name is compared. The host's own settings (TALVO_ROOT,
// the PATH searched for host programs, the handed-down drive lock) are
// POSIX variables, whose names keep their case; names in the DOS environment
// (%NAME%, SET, the interpreter's own settings) are DOS names, compared
// without regard to ASCII case.
enum class NameCase : std::uint8_t { Exact, Ignored };

// Whether an environment entry "NAME=value" is the variable of that name:
// its name is everything before its first "=". An entry without one is no
// variable. Pure.
bool isVariable(std::string_view entry, std::string_view name, NameCase rule);

// The value of the first entry that is the variable of that name (empty
// when it is set to nothing); none when no entry is. Pure.
std::optional<std::string_view> variableValue(std::span<const std::string> environment, std::string_view name,
                                              NameCase rule);

}  // namespace talvo::platform
