// fileUpload: the stamped archive, the checked copy put back when talvo
// deleted it, moved under a free name (NAME, NAME.1, ...).
#include "spool/filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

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
    if (errno != EEXIST)
      throw SpoolError("cannot move " + from.string() + " to " + target.string() + ": " + errnoText(errno));
  }
  throw SpoolError("no free name for " + name + " in " + folder.string());
}

// In place, the service's file takes the upload's name, whatever holds it now.
std::filesystem::path replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    throw SpoolError("cannot move " + from.string() + " to " + to.string() + ": " + errnoText(errno));
  return to;
}

// Puts the checked bytes back under the copy's name when talvo deleted the
// copy or something else took its name.
void restoreCopy(const CheckedCopy& copy) {
  if (fileIdOf(copy.path) == copy.id) return;
  removeFile(copy.path);
  posix::UniqueFd again = copyInto(copy.file.get(), copy.folder.get(), copy.hostName);
  if (!again) throw SpoolError("cannot write the checked upload again as " + copy.path.string());
}

}  // namespace

std::filesystem::path moveEntryInto(const std::filesystem::path& entry, const std::filesystem::path& folder) {
  return moveInto(entry, folder, entry.filename().string());
}

std::optional<std::filesystem::path> fileUpload(const Claim& claim, const CheckedCopy& copy, const Outcome& outcome,
                                                const Folders& folders, std::optional<FileId> stamped) {
  const std::string name = claim.source.filename().string();
  switch (outcome.verdict) {
    case Verdict::Passed: {
      if (!stamped) throw SpoolError("a pass without its stamp cannot be filed");
      auto target = folders.accepted ? moveInto(copy.path, *folders.accepted, name) : replace(copy.path, claim.source);
      if (fileIdOf(target) != stamped)
        throw SpoolError("the archive filed as " + target.string() + " is not the one that was stamped");
      return target;
    }
    case Verdict::Infected:
      if (!folders.quarantine) {
        removeFile(copy.path);
        return std::nullopt;
      }
      restoreCopy(copy);
      return moveInto(copy.path, *folders.quarantine, name);
    case Verdict::Failed:
    case Verdict::None:
      break;
  }
  restoreCopy(copy);
  return folders.rejected ? moveInto(copy.path, *folders.rejected, name) : replace(copy.path, claim.source);
}

}  // namespace talvo::spool
