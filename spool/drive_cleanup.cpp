// cleanDrive: the leftovers of the root removed from descriptors only, so
// that no link is ever followed.
#include "spool/drive_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

constexpr std::array<std::string_view, 6> kLeftovers = {"90210",    "90218",    "TEMP.FIL",
                                                        "TEMP.FI1", "TEMP.LST", "MCSCAN.LOG"};

bool isLeftover(std::string_view name) {
  std::string capitals(name);
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto leftover : kLeftovers)
    if (capitals == leftover) return true;
  return false;
}

std::vector<std::string> entriesOf(int directory) {
  std::vector<std::string> names;
  int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// Removes one entry of the directory and, for a directory, everything
// beneath it, from descriptors only, so that no link is ever followed.
void removeEntry(int parent, const std::string& name, const std::string& shown) {
  struct stat status {};
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw SpoolError("cannot remove " + shown + ": " + errnoText(errno));
  }
  if (S_ISDIR(status.st_mode)) {
    // A directory left without write or search permission must still empty;
    // when the mode cannot be changed, the open or removal below says so.
    if (fchmodat(parent, name.c_str(), 0700, 0) != 0) {
    }
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw SpoolError("cannot open " + shown + ": " + errnoText(errno));
    for (const auto& inner : entriesOf(fd)) {
      try {
        removeEntry(fd, inner, shown + "/" + inner);
      } catch (...) {
        close(fd);
        throw;
      }
    }
    close(fd);
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      throw SpoolError("cannot remove " + shown + ": " + errnoText(errno));
    return;
  }
  if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
    throw SpoolError("cannot remove " + shown + ": " + errnoText(errno));
}

}  // namespace

void cleanDrive(const DriveHold& drive) {
  for (const auto& name : entriesOf(drive.descriptor()))
    if (isLeftover(name)) removeEntry(drive.descriptor(), name, (drive.root() / name).string());
}

}  // namespace talvo::spool
