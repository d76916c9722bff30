// findOnHostPath and resolvedExecutable: a walk of PATH's non-empty entries
// for a regular executable file, and realpath.
#include "platform/programs/host_program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files/dos_errors.h"
#include "platform/host/environment.h"

namespace talvo::platform {

namespace {

// Finds a program by bare name along the PATH of the environment passed in, and separately turns a
// path into its canonical form. The search returns the directory as PATH spells it, joined to the
// name, with links left unresolved. Repeated directories are recognised by exact text, so "/bin"
// and "/bin/" are both tried.
bool listedBefore(std::string_view earlier, std::string_view directory) {
  while (!earlier.empty()) {
    std::string_view entry = earlier.substr(0, earlier.find(':'));
    earlier.remove_prefix(std::min(earlier.size(), entry.size() + 1));
    if (entry == directory) return true;
  }
  return false;
}

}  // namespace

Result<std::string> findOnHostPath(std::span<const std::string> environment, std::string_view name) {
  // A NUL would end the path early at c_str(), so a file other than the one named would be tested.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return DosError::FileNotFound;
  const std::string_view entries = variableValue(environment, "PATH", NameCase::Exact).value_or("");
  std::string_view path = entries;
  while (!path.empty()) {
    // Must stay a view into entries, because the duplicate check takes its offset from the
    // pointers: in "/bin:/usr/bin:/bin" the last entry starts at 14.
    std::string_view directory = path.substr(0, path.find(':'));
    path.remove_prefix(std::min(path.size(), directory.size() + 1));
    if (directory.empty()) continue;
    // A directory that PATH names twice was searched the first time.
    if (listedBefore(entries.substr(0, static_cast<std::size_t>(directory.data() - entries.data())), directory))
      continue;
    std::string candidate = std::string(directory) + "/" + std::string(name);
    struct stat status {};
    // Directories can pass X_OK too, hence the check for a regular file; stat follows links, so a
    // link to one counts.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return DosError::FileNotFound;
}

Result<std::string> resolvedExecutable(std::string_view program) {
  std::string path(program);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return failureFromErrno(errno);
  return std::string(real.get());
}

}  // namespace talvo::platform
