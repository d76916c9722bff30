// claimUpload: a rename under a fresh id, the record written first; left
// claims read back oldest first.
#include "spool/upload_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>

#include "posix/unique_fd.h"
#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClaimed = ".zip";
constexpr std::string_view kRecord = ".source";

std::string freshId() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id;
  for (int i = 0; i < 16; ++i) id += kAlphabet[pick(random)];
  return id;
}

// The record holds the source's path and nothing else, so that any byte a
// host name may hold (a line end too) comes back as it was.
// False when the record's name is taken.
bool writeRecord(const fs::path& record, const fs::path& source) {
  posix::UniqueFd out(open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out && errno == EEXIST) return false;
  if (!out) throwSystemError("cannot write " + record.string(), errno);
  const std::string& text = source.native();
  for (std::size_t done = 0; done < text.size();) {
    ssize_t wrote = write(out.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int error = wrote < 0 ? errno : ENOSPC;
      unlink(record.c_str());
      throwSystemError("cannot write " + record.string(), error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

bool sameFilesystem(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

fs::path claimsFolder(const fs::path& state) {
  auto folder = state / "claims";
  std::error_code error;
  fs::create_directories(state, error);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw SpoolError("cannot make " + folder.string() + ": " + errnoText(errno));
  return folder;
}

Claim claimUpload(const fs::path& claims, const fs::path& source, const std::optional<fs::path>& cameAs) {
  const std::string shown = source.string();
  struct stat status {};
  if (lstat(source.c_str(), &status) != 0) throw SpoolError("cannot claim " + shown + ": " + errnoText(errno));
  if (S_ISLNK(status.st_mode)) throw UploadRefused(shown + " is a link, not an upload");
  if (!S_ISREG(status.st_mode)) throw UploadRefused(shown + " is not a regular file");
  struct stat folderStatus {};
  if (stat(claims.c_str(), &folderStatus) != 0)
    throw SpoolError("cannot open " + claims.string() + ": " + errnoText(errno));
  if (folderStatus.st_dev != status.st_dev)
    throw SpoolError(shown + " is on another filesystem than the drive and the state folder " + claims.string() +
                     ": it cannot be moved there");

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string id = freshId();
    Claim claim{cameAs.value_or(source), claims / (id + std::string(kClaimed)), claims / (id + std::string(kRecord))};
    // The record first: a claimed file is never without the name it came by.
    if (!writeRecord(claim.record, claim.source)) continue;
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, claim.claimed.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      unlink(claim.record.c_str());
      if (error == EEXIST) continue;
      throwSystemError("cannot claim " + shown, error);
    }
    // The name may have been given to something else between the look and
    // the move: what is not a regular file goes back.
    struct stat moved {};
    if (lstat(claim.claimed.c_str(), &moved) != 0 || !S_ISREG(moved.st_mode)) {
      renameat2(AT_FDCWD, claim.claimed.c_str(), AT_FDCWD, source.c_str(), RENAME_NOREPLACE);
      unlink(claim.record.c_str());
      throw UploadRefused(shown + " is not a regular file");
    }
    return claim;
  }
  throw SpoolError("no free name in " + claims.string());
}

std::vector<Claim> leftClaims(const fs::path& claims) {
  std::vector<std::pair<fs::file_time_type, Claim>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(claims, error)) {
    const auto& path = entry.path();
    if (path.extension() != kRecord) continue;
    auto claimed = path;
    claimed.replace_extension(kClaimed);
    std::error_code missing;
    if (!fs::is_regular_file(fs::symlink_status(claimed, missing))) {
      // Filed already, or never moved: the record alone goes.
      fs::remove(path, missing);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), {});
    if (source.empty()) source = (claims / claimed.filename()).string();
    found.push_back({fs::last_write_time(path, missing), Claim{source, claimed, path}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Claim> out;
  for (auto& [time, claim] : found) out.push_back(std::move(claim));
  return out;
}

void releaseClaim(const Claim& claim) {
  for (const auto* path : {&claim.claimed, &claim.record})
    if (unlink(path->c_str()) != 0 && errno != ENOENT)
      throw SpoolError("cannot remove " + path->string() + ": " + errnoText(errno));
}

}  // namespace talvo::spool
