// errnoText, the text of an errno value for messages.
#pragma once

#include <string>

namespace talvo::posix {

// The system's text for an errno value ("No such file or directory"), as
// strerror gives it.
std::string errnoText(int error);

}  // namespace talvo::posix
