// Whole files as bytes: written new through O_EXCL and O_NOFOLLOW, read to
// their end, with every interrupted call retried.
#include "spool/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix/unique_fd.h"
#include "spool/spool_error.h"

namespace talvo::spool {

bool writeAll(int fd, std::string_view bytes) {
  // A short write goes on where it stopped: when 4 of 10 bytes are taken, done is 4 and the next
  // call offers the other 6. Empty BYTES makes no call and succeeds.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since repeating it could loop without progress.
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

void writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The write is skipped when the open failed, so errno still tells of the open.
  if (!out || !writeAll(out.get(), bytes)) throw SpoolError("cannot write " + path.string() + ": " + errnoText(errno));
}

std::string readToEnd(int fd, std::string_view what) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SpoolError("cannot read " + std::string(what) + ": " + errnoText(errno));
    // Only a read of 0 means the end; a short read is appended and the loop goes on.
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string readWholeFile(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link as the last component only; links among the parent folders are
  // followed.
  posix::UniqueFd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw SpoolError("cannot read " + path.string() + ": " + errnoText(errno));
  return readToEnd(in.get(), path.string());
}

std::string uploadFileName(const std::filesystem::path& name) {
  std::string base = name.filename().string();
  // "in/a.zip" gives "a.zip"; "in/" has an empty last component and gives "upload.zip", as do "."
  // and "..", which would name a folder.
  return base.empty() || base == "." || base == ".." ? "upload.zip" : base;
}

}  // namespace talvo::spool
