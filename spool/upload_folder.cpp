// uploadFolderName: the root's entries compared with "incoming" without
// regard to case, the folder made when asked.
#include "spool/upload_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <vector>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

// Lists the root through its descriptor, then goes by the number of matches: several throw, none
// makes the folder or gives an empty name, and a single one must be a real folder. The path passed
// along serves only the error messages.
constexpr const char* kUploadFolder = "incoming";

std::vector<std::string> entriesNamedIncoming(int root, const std::filesystem::path& shown) {
  // Opened anew, so that closedir leaves the caller's descriptor open and the listing starts at
  // the first entry.
  int fd = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    // Kept before close can change errno; fdopendir owns the descriptor only when it succeeds.
    int error = errno;
    if (fd >= 0) close(fd);
    throw SpoolError("cannot read the drive " + shown.string() + ": " + errnoText(error));
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, kUploadFolder) == 0) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

}  // namespace

std::string uploadFolderName(int root, const std::filesystem::path& shown, bool make) {
  auto names = entriesNamedIncoming(root, shown);
  if (names.size() > 1)
    throw SpoolError("the drive " + shown.string() + " has two upload folders, " + names[0] + " and " + names[1] +
                     ": every upload name would match both; keep one");
  if (names.empty()) {
    if (!make) return {};
    // EEXIST means the name appeared after the listing, which is no failure.
    if (mkdirat(root, kUploadFolder, 0755) != 0 && errno != EEXIST)
      throw SpoolError("cannot make the upload folder in " + shown.string() + ": " + errnoText(errno));
    return kUploadFolder;
  }
  struct stat status {};
  // Not followed: a link is refused even when it leads to a folder.
  if (fstatat(root, names[0].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
    throw SpoolError("the upload folder " + (shown / names[0]).string() + " is not a folder");
  return names[0];
}

}  // namespace talvo::spool
