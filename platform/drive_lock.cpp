#include "platform/drive_lock.h"
#include "platform/environment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace talvo::platform {

namespace {

std::optional<int> handedDownDescriptor(const std::vector<std::string>& environment) {
  auto text = variableValue(environment, kDriveLockVariable, NameCase::Exact);
  if (!text) return std::nullopt;
  int fd = -1;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), fd);
  if (error == std::errc() && end == text->data() + text->size() && fd > 2) return fd;
  return std::nullopt;
}

bool sameDirectory(int fd, const struct stat& root) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == root.st_dev &&
         status.st_ino == root.st_ino;
}

}  // namespace

UniqueFd holdDrive(const std::string& root, const std::vector<std::string>& environment) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fd;
  struct stat rootStatus {};
  if (::fstat(fd.get(), &rootStatus) != 0) return UniqueFd();
  if (auto handed = handedDownDescriptor(environment); handed && sameDirectory(*handed, rootStatus)) {
    // The caller's own open description: taking the lock there does not
    // wait for the caller. The programs this run starts do not inherit it.
    fd.reset(::fcntl(*handed, F_DUPFD_CLOEXEC, 3));
    if (!fd) return fd;
    ::fcntl(*handed, F_SETFD, FD_CLOEXEC);
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  return fd;
}

}  // namespace talvo::platform
