#include "spool/drive_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "spool/spool_error.h"

namespace talvo::spool {

std::string errnoText(int error) { return std::strerror(error); }

void throwSystemError(const std::string& what, int error) {
  if (error == ENOSPC || error == EDQUOT) throw NoSpace(what + ": " + errnoText(error));
  throw SpoolError(what + ": " + errnoText(error));
}

DriveHold::DriveHold(const std::filesystem::path& root, Wait wait) : root_(root) {
  fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw SpoolError("cannot open the drive " + root.string() + ": " + errnoText(errno));
  // Kept above the standard streams, which a started talvo gets anew.
  if (fd_ <= 2) {
    int above = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    close(fd_);
    fd_ = above;
    if (fd_ < 0) throw SpoolError("cannot open the drive " + root.string() + ": " + errnoText(errno));
  }
  int operation = LOCK_EX | (wait == Wait::Refuse ? LOCK_NB : 0);
  while (flock(fd_, operation) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) throw DriveBusy("the drive " + root.string() + " is held by another process");
    throw SpoolError("cannot lock the drive " + root.string() + ": " + errnoText(error));
  }
}

DriveHold::~DriveHold() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace talvo::spool
