#include "spool/upload_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <random>
#include <set>

#include "spool/sha256.h"
#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every entry of the folder, in capitals: a fresh name must differ from all
// of them in any case, since the drive matches names without regard to case.
std::set<std::string> entriesInCapitals(int folder) {
  std::set<std::string> names;
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw SpoolError("cannot read the upload folder: " + errnoText(errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    throw SpoolError("cannot read the upload folder: " + errnoText(errno));
  }
  while (dirent* entry = readdir(dir)) names.insert(upper(entry->d_name));
  closedir(dir);
  return names;
}

std::string freshName(std::mt19937_64& random) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (int i = 0; i < 8; ++i) name += kAlphabet[pick(random)];
  return name + ".ZIP";
}

int openIncoming(const DriveHold& drive) {
  if (mkdirat(drive.descriptor(), kIncomingFolder, 0755) != 0 && errno != EEXIST)
    throw SpoolError("cannot make the upload folder in " + drive.root().string() + ": " + errnoText(errno));
  int fd = openat(drive.descriptor(), kIncomingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SpoolError("cannot open the upload folder in " + drive.root().string() + ": " + errnoText(errno));
  return fd;
}

}  // namespace

bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{}, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

Claim claimUpload(const DriveHold& drive, const std::filesystem::path& source) {
  const std::string shown = source.string();
  // Opened without following a link, so that the bytes checked are those of
  // the file named, and a link in the spool cannot bring another file in.
  Descriptor upload(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (upload.get() < 0) {
    if (errno == ELOOP) throw UploadRefused(shown + " is a link, not an upload");
    throw SpoolError("cannot open " + shown + ": " + errnoText(errno));
  }
  struct stat status{};
  if (fstat(upload.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw UploadRefused(shown + " is not a regular file");

  struct stat rootStatus{};
  if (fstat(drive.descriptor(), &rootStatus) != 0 || rootStatus.st_dev != status.st_dev)
    throw SpoolError(shown + " is on another filesystem than the drive " + drive.root().string() +
                     ": it can be neither linked nor moved there");
  Descriptor folder(openIncoming(drive));
  struct stat folderStatus{};
  if (fstat(folder.get(), &folderStatus) != 0 || folderStatus.st_dev != status.st_dev)
    throw SpoolError("the upload folder of " + drive.root().string() + " is on another filesystem than " + shown);

  Claim claim;
  claim.source = source;
  claim.sha256 = sha256Hex(upload.get());

  std::mt19937_64 random(std::random_device{}());
  const std::string fdPath = "/proc/self/fd/" + std::to_string(upload.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = freshName(random);
    if (entriesInCapitals(folder.get()).contains(name)) continue;
    std::string hostName = name;
    for (char& c : hostName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    claim.dosName = name;
    claim.incoming = drive.root() / kIncomingFolder / hostName;
    // A link of the open file itself, not of the name, which may have changed.
    if (linkat(AT_FDCWD, fdPath.c_str(), folder.get(), hostName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      claim.linked = true;
      return claim;
    }
    int error = errno;
    if (error == EEXIST) continue;
    if (error == EXDEV) throw SpoolError(shown + " is on another filesystem than the drive " + drive.root().string());
    if (error != EPERM && error != EMLINK && error != ENOTSUP && error != EACCES && error != ENOENT)
      throw SpoolError("cannot link " + shown + " into the drive: " + errnoText(error));
    // The filesystem or the kernel's link protection refuses a hard link:
    // the file is moved instead, if it is still the one opened.
    if (renameat2(AT_FDCWD, source.c_str(), folder.get(), hostName.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      throw SpoolError("cannot move " + shown + " into the drive: " + errnoText(errno));
    }
    struct stat moved{};
    if (fstatat(folder.get(), hostName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_ino != status.st_ino ||
        moved.st_dev != status.st_dev) {
      renameat2(folder.get(), hostName.c_str(), AT_FDCWD, source.c_str(), RENAME_NOREPLACE);
      throw SpoolError(shown + " changed while it was claimed");
    }
    claim.linked = false;
    return claim;
  }
  throw SpoolError("no free name in the upload folder of " + drive.root().string());
}

}  // namespace talvo::spool
