// errnoText, the text of an errno value for messages.
#include "posix/errno_text.h"

#include <cstring>

namespace talvo::posix {

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace talvo::posix
