#include "spool/filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

bool present(const std::filesystem::path& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0;
}

void removeFile(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    throw SpoolError("cannot remove " + path.string() + ": " + errnoText(errno));
}

// Moves a file into the folder under the name, or the first of NAME.1,
// NAME.2, ... that is free; never over another file.
std::filesystem::path moveInto(const std::filesystem::path& from, const std::filesystem::path& folder,
                               const std::string& name) {
  for (int n = 0; n < 10000; ++n) {
    auto target = folder / (n == 0 ? name : name + "." + std::to_string(n));
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) throw SpoolError("cannot move " + from.string() + " to " + target.string() + ": " + errnoText(errno));
  }
  throw SpoolError("no free name for " + name + " in " + folder.string());
}

void moveTo(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A rename between two links of one file does nothing at all: the upload
  // folder's link is then simply dropped.
  struct stat a{}, b{};
  if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    removeFile(from);
    return;
  }
  if (rename(from.c_str(), to.c_str()) != 0)
    throw SpoolError("cannot move " + from.string() + " back to " + to.string() + ": " + errnoText(errno));
}

bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, error) && !error;
}

}  // namespace

std::filesystem::path moveEntryInto(const std::filesystem::path& entry, const std::filesystem::path& folder) {
  return moveInto(entry, folder, entry.filename().string());
}

std::optional<std::filesystem::path> keepForQuarantine(const Claim& claim, const Folders& folders) {
  if (!folders.quarantine || claim.linked) return std::nullopt;
  auto kept = *folders.quarantine / ("." + claim.dosName + ".kept");
  if (link(claim.incoming.c_str(), kept.c_str()) == 0 || copyFile(claim.incoming, kept)) return kept;
  throw SpoolError("cannot keep " + claim.source.string() + " aside for quarantine: " + errnoText(errno));
}

std::optional<std::filesystem::path> fileUpload(const Claim& claim, const Outcome& outcome, const Folders& folders,
                                                const std::optional<std::filesystem::path>& keptAside) {
  const std::string name = claim.source.filename().string();
  // The source's own link goes first: should the service stop right after,
  // what is left in the upload folder is put back on restart, so the upload
  // is neither lost nor filed twice.
  switch (outcome.verdict) {
    case Verdict::Passed:
      // The stamped file is the one in the upload folder: the archive
      // comment was written into a new file, which no longer shares the
      // source's bytes.
      if (folders.accepted) {
        if (claim.linked) removeFile(claim.source);
        return moveInto(claim.incoming, *folders.accepted, name);
      }
      moveTo(claim.incoming, claim.source);
      return claim.source;
    case Verdict::Infected: {
      // talvo has deleted its copy; one that is still there goes too.
      removeFile(claim.incoming);
      std::optional<std::filesystem::path> bytes;
      if (claim.linked) bytes = claim.source;
      else if (keptAside) bytes = *keptAside;
      if (folders.quarantine && bytes) return moveInto(*bytes, *folders.quarantine, name);
      if (bytes) removeFile(*bytes);
      return std::nullopt;
    }
    case Verdict::Failed:
    case Verdict::None:
      break;
  }
  if (keptAside) removeFile(*keptAside);
  if (folders.rejected) {
    if (present(claim.incoming)) {
      if (claim.linked) removeFile(claim.source);
      return moveInto(claim.incoming, *folders.rejected, name);
    }
    if (claim.linked) return moveInto(claim.source, *folders.rejected, name);
    return std::nullopt;
  }
  if (claim.linked) {
    removeFile(claim.incoming);
    return claim.source;
  }
  if (present(claim.incoming)) moveTo(claim.incoming, claim.source);
  return claim.source;
}

}  // namespace talvo::spool
