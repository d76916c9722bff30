// MemorySource and FileSource: pread in a loop; a file opened non-blocking
// and refused unless it is a regular file.
#include "zipcheck/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvo::zipcheck {

bool MemorySource::readAt(std::uint64_t offset, std::span<std::byte> into) const {
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  auto from = bytes_.subspan(static_cast<std::size_t>(offset), into.size());
  std::copy(from.begin(), from.end(), into.begin());
  return true;
}

FileSource::FileSource(const std::string& path, std::string& error) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // open; it is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = std::strerror(errno);
    close(fd);
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
    close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(status.st_size);
  status_ = status;
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

bool FileSource::readAt(std::uint64_t offset, std::span<std::byte> into) const {
  if (offset > size_ || into.size() > size_ - offset) return false;
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t got = pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Nothing more where fstat promised bytes: the file changed under us.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace talvo::zipcheck
