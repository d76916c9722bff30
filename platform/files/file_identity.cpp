// sameHostFile and openFileState, from stat and fstat.
#include "platform/files/file_identity.h"

#include <sys/stat.h>

#include "platform/files/change_times.h"

namespace talvo::platform {

bool sameHostFile(const std::string& first, const std::string& second) {
  struct stat a {
  }, b{};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  // Inode numbers are unique only within one device, so both numbers must agree.
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<OpenFileState> openFileState(FileHandle file) {
  // The clock is read before fstat, so a delay between the two calls cannot make the file's times
  // look older than they were.
  const timespec now = stampClock();
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // The link count falls to 0 when the last name is removed while the handle stays open.
  return OpenFileState{status.st_nlink > 0, static_cast<std::uint64_t>(status.st_size),
                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                       changeTimesSettled(status, now)};
}

}  // namespace talvo::platform
