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

}  // namespace talvo::platform
