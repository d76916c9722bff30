// A failed system call as the service's error: a full disk or quota as NoSpace.
#include "spool/spool_error.h"

#include <cerrno>

namespace talvo::spool {

void throwSystemError(const std::string& what, int error) {
  if (error == ENOSPC || error == EDQUOT) throw NoSpace(what + ": " + errnoText(error));
  throw SpoolError(what + ": " + errnoText(error));
}

}  // namespace talvo::spool
