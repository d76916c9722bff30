// DOS names resolved to host paths under one drive root: case-insensitive,
// refusing ambiguous names and links that lead out of the drive.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/beneath.h"
#include "platform/files/directory_index.h"
#include "platform/files/dos_names.h"
#include "platform/result.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

// Where a DOS name leads on the host.
struct ResolvedName {
  std::string hostPath;               // the host name, inside the drive (a new last component in lower case)
  std::vector<std::string> dosParts;  // the components in capitals, as DOS shows them (no trailing blank or dot)
  DeviceName device = DeviceName::None;
  bool exists = false;       // the last component is there (as a file, directory or link)
  bool outwardLink = false;  // it is a link that leads out of the drive, or nowhere
  bool isLink = false;
  std::string linkTarget;  // for an inward link: the canonical host path it leads to
  struct stat status {};   // of what the name leads to, when it exists and is no outward link

  bool isDirectory() const { return exists && !outwardLink && S_ISDIR(status.st_mode); }
  bool isReadOnly() const { return exists && !outwardLink && !S_ISDIR(status.st_mode) && !(status.st_mode & S_IWUSR); }
};

// Resolves DOS names inside one drive root: each component is matched against
// the host directory's entries without regard to case and to trailing blanks
// and dots (see DirectoryIndex::find); a component that two entries match
// (names equal but for case or such an ending) is refused with AccessDenied,
// never taken for one of them. A new last component is named as DOS reads
// it, in lower case ("NEW.TXT." creates "new.txt"). No name climbs above the
// root, and a link inside the path that leads out of the drive is refused
// with AccessDenied. An inward link on the way is replaced by what it leads
// to, so that the host path of every directory on the way holds no link. The
// directories' entries come from the process's DirectoryIndex, shared by
// every resolver of the process.
class DriveResolver {
 public:
  explicit DriveResolver(std::string root);
  const std::string& root() const { return root_; }

  // Errors: PathNotFound (a directory on the way is missing), AccessDenied
  // (an outward link or an ambiguous name on the way), InvalidDrive.
  Result<ResolvedName> resolve(std::string_view currentDirectory, std::string_view name) const;
  // The host path of DOS components that name a directory, or PathNotFound
  // or AccessDenied.
  Result<std::string> directoryPath(const std::vector<std::string>& dosParts) const;
  // Whether a canonical host path lies inside the drive.
  bool inside(std::string_view canonicalPath) const;

  // A host path inside the drive (as resolve gives it) opened from the
  // root's descriptor, following no link on the way or at its end: -1 and
  // errno when a directory on the way has become a link since it was resolved.
  int openInside(const std::string& hostPath, int flags, mode_t mode = 0) const;
  // The directory that holds such a path's last component, opened the same way.
  ParentDirectory parentInside(const std::string& hostPath) const;

 private:
  Result<ResolvedName> walk(const std::vector<std::string>& parts) const;
  std::string relative(const std::string& hostPath) const;
  std::string root_;
  posix::UniqueFd rootFd_;
};

}  // namespace talvo::platform
