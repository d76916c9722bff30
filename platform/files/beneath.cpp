// openBeneath: openat2 with RESOLVE_BENEATH and no links, or a walk of
// O_NOFOLLOW openat calls on a kernel without it.
#include "platform/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace talvo::platform {

namespace {

int openat2Beneath(int directoryFd, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // The mode is only allowed with a flag that can create.
  if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  // The kernel gives EAGAIN when a rename or mount change during the lookup keeps it from vouching
  // for a "..", so the lookup is repeated.
  do {
    fd = ::syscall(SYS_openat2, directoryFd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

// The same by hand: each directory on the way opened from the previous one.
int walkBeneath(int directoryFd, std::string_view path, int flags, mode_t mode) {
  // A duplicate, so that moving down the path closes our own descriptors and not the caller's.
  posix::UniqueFd current(::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
  if (!current) return -1;
  // For "a//b/c" this opens a, skips the empty component, opens b from a, and then opens c from b
  // with the caller's flags.
  while (true) {
    std::size_t slash = path.find('/');
    std::string component(path.substr(0, slash));
    // Refused even where it would stay beneath, as in "a/../b". EXDEV is also what openat2 gives
    // for a path that leaves the directory.
    if (component == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string_view::npos) {
      // An empty path or a trailing slash, as in "a/", means the directory reached so far.
      if (component.empty()) component = ".";
      int fd;
      do {
        fd = ::openat(current.get(), component.c_str(), flags | O_NOFOLLOW, mode);
      } while (fd < 0 && errno == EINTR);
      return fd;
    }
    path.remove_prefix(slash + 1);
    if (component.empty() || component == ".") continue;
    // O_PATH asks for no read permission on the directories passed through. A link in the middle
    // of the path fails here, since O_NOFOLLOW keeps it a link and O_DIRECTORY rejects it.
    int next = ::openat(current.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.reset(next);
  }
}

}  // namespace

int openBeneath(int directoryFd, std::string_view relativePath, int flags, mode_t mode) {
  static bool haveOpenat2 = true;
  std::string path(relativePath.empty() ? "." : relativePath);
  // Without this check walkBeneath would skip the empty first component and take "/a" for "a".
  if (path.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  if (haveOpenat2) {
    int fd = openat2Beneath(directoryFd, path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    // Remembered for the life of the process, so later calls go straight to the walk. Other errors
    // are answers about the path and are returned above.
    haveOpenat2 = false;
  }
  return walkBeneath(directoryFd, path, flags | O_CLOEXEC, mode);
}

ParentDirectory openParentBeneath(int directoryFd, std::string_view relativePath) {
  std::size_t slash = relativePath.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
  std::string_view leaf = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  // "DIR/SUB/A.TXT" gives the directory DIR/SUB and the leaf "A.TXT"; a bare "A.TXT" has an empty
  // parent, which opens directoryFd's own directory. The leaf is neither opened nor checked, and
  // it is filled in even when the parent cannot be opened.
  return ParentDirectory{posix::UniqueFd(openBeneath(directoryFd, parent, O_PATH | O_DIRECTORY)), std::string(leaf)};
}

}  // namespace talvo::platform
