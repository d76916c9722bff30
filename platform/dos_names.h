#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace talvo::platform {

// The components of a DOS name made absolute against the current directory
// (given without drive or leading backslash, "" at the root). "\" and "/"
// separate components, a leading one names the root, an optional "C:" names
// the drive (any other drive: error 15), "." and ".." resolve. A ".." that
// would climb above the root is error 3; so is an empty middle component
// ("A\\B"). The components keep their case. Pure: touches no file.
Result<std::vector<std::string>> splitDosPath(std::string_view currentDirectory, std::string_view name);

// Whether a host name matches a DOS search pattern, without regard to case.
// Name and extension are matched separately, split at the last dot (a name
// without a dot has an empty extension): "*" matches any run of characters,
// "?" one character, or none at the end of its field. So "*.*" matches every
// name, "*" and "*." only names without an extension. Pure.
bool matchDosPattern(std::string_view pattern, std::string_view name);

}  // namespace talvo::platform
