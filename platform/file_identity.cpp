/*
 * Compares what stat reports for two paths, so a path that stat fails on gives false, even against
 * itself.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace talvo::platform {

bool sameHostFile(const std::string& first, const std::string& second) {
  struct stat a {}, b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace talvo::platform
