// checkStamp: the file under the copy's name told apart by its inode, its
// comment read from its last bytes; driveComment from COMMENT.ASI.
#include "spool/stamp_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "spool/archive_comment.h"
#include "spool/sha256.h"
#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

// All the bytes asked for or nothing: a file that ends early gives nothing instead of a short
// text. pread leaves the descriptor's own position alone.
std::optional<std::string> readAll(int fd, off_t from, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t done = 0; done < size;) {
    ssize_t got = pread(fd, bytes.data() + done, size - done, from + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace

Stamp checkStamp(const CheckedCopy& copy, const std::optional<std::string>& expected) {
  Stamp stamp;
  if (!expected) {
    stamp.problem = "the drive has no comment file COMMENT.ASI that a stamp could be proven by";
    return stamp;
  }
  // A link under the name is refused rather than followed, and O_NONBLOCK keeps the open from
  // hanging on a FIFO before fstat can turn it away.
  posix::UniqueFd file(
      openat(copy.folder.get(), copy.hostName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    stamp.problem = "the stamp left no archive";
    return stamp;
  }
  if (FileId{status.st_dev, status.st_ino} == copy.id) {
    stamp.problem = "the stamp wrote no new archive: the upload is not stamped";
    return stamp;
  }
  auto size = static_cast<std::size_t>(status.st_size);
  // An archive shorter than the tail is read whole, from offset 0.
  auto tailSize = std::min(size, kArchiveTailSize);
  auto tail = readAll(file.get(), static_cast<off_t>(size - tailSize), tailSize);
  auto comment = tail ? archiveComment(*tail) : std::nullopt;
  if (!comment || *comment != *expected) {
    stamp.problem = "the stamped archive does not carry the drive's comment";
    return stamp;
  }
  // The position is still at the start, since readAll used pread, so the digest covers the whole
  // archive.
  stamp.sha256 = sha256Hex(file.get());
  // Set last, so a stamp has an id only once all the tests have passed and the digest is made.
  stamp.id = FileId{status.st_dev, status.st_ino};
  return stamp;
}

std::optional<std::string> driveComment(int root) {
  // Opened afresh instead of duplicated: a duplicate would share its reading position with root.
  int fd = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    // When fdopendir fails the descriptor is still ours to close; when it succeeds, closedir
    // closes it.
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, "comment.asi") == 0) names.emplace_back(entry->d_name);
  closedir(dir);
  // Two of them is a name the drive refuses: the stamp cannot have read either.
  if (names.size() != 1) return std::nullopt;
  posix::UniqueFd file(openat(root, names[0].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // An empty comment file gives an empty text, not a failure, and storedComment decides what
  // becomes of it.
  auto text = readAll(file.get(), 0, static_cast<std::size_t>(status.st_size));
  if (!text) return std::nullopt;
  return storedComment(*text);
}

}  // namespace talvo::spool
