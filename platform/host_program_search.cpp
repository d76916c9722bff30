// findOnHostPath and resolvedExecutable: a walk of PATH's non-empty entries
// for a regular executable file, and realpath.
#include "platform/host_program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/dos_errors.h"
#include "platform/environment.h"

namespace talvo::platform {

Result<std::string> findOnHostPath(std::span<const std::string> environment, std::string_view name) {
  // A slash would let the name leave the directory being searched, and a NUL would cut the path
  // short at c_str(), so the file checked would not be the one returned.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return DosError::FileNotFound;
  std::string_view path = variableValue(environment, "PATH", NameCase::Exact).value_or("");
  while (!path.empty()) {
    std::string_view directory = path.substr(0, path.find(':'));
    // The last entry has no colon after it: for "/bin" the size plus one is 5 with 4 characters
    // left, hence the min.
    path.remove_prefix(std::min(path.size(), directory.size() + 1));
    // Joined as below, an empty entry would give "/name", a file in the host's root directory.
    if (directory.empty()) continue;
    std::string candidate = std::string(directory) + "/" + std::string(name);
    struct stat status {};
    // Directories can pass X_OK too, so the regular-file test is needed; stat follows links, so a
    // link to a program counts.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return DosError::FileNotFound;
}

Result<std::string> resolvedExecutable(std::string_view program) {
  std::string path(program);
  // Given a null buffer, realpath allocates the result with malloc, so std::free must release it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return failureFromErrno(errno);
  return std::string(real.get());
}

}  // namespace talvo::platform
