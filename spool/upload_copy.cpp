// copyInto: a new file (O_EXCL, no link followed) filled by a reflink
// clone, copy_file_range or reads and writes; removed when half written.
#include "spool/upload_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

// Copies from the offset on with copy_file_range; returns false (the offset
// where it stopped kept) when the kernel or the filesystems cannot.
bool copyInKernel(int from, int to, off_t& offset) {
  for (;;) {
    ssize_t copied = copy_file_range(from, &offset, to, nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return false;
    throwSystemError("cannot copy the upload", errno);
  }
}

void copyByReading(int from, int to, off_t offset) {
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SpoolError("cannot read the upload: " + errnoText(errno));
    if (got == 0) return;
    offset += got;
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throwSystemError("cannot write the copy of the upload", wrote < 0 ? errno : ENOSPC);
      done += wrote;
    }
  }
}

}  // namespace

std::optional<FileId> fileIdOf(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> fileIdOf(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

posix::UniqueFd copyInto(int from, int folder, const std::string& name) {
  posix::UniqueFd to(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!to) {
    if (errno == EEXIST) return posix::UniqueFd();
    throwSystemError("cannot make the copy " + name, errno);
  }
  try {
    if (ioctl(to.get(), FICLONE, from) != 0) {
      off_t offset = 0;
      if (!copyInKernel(from, to.get(), offset)) {
        // Whatever the kernel wrote before it gave up is written again.
        if (ftruncate(to.get(), offset) != 0 || lseek(to.get(), offset, SEEK_SET) < 0)
          throw SpoolError("cannot write the copy of the upload: " + errnoText(errno));
        copyByReading(from, to.get(), offset);
      }
    }
  } catch (const SpoolError&) {
    unlinkat(folder, name.c_str(), 0);
    throw;
  }
  return to;
}

}  // namespace talvo::spool
