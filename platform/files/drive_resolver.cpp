// DriveResolver: a walk of the DOS components from the root through the
// directory index, following inward links and stopping at outward ones.
#include "platform/files/drive_resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/files/dos_names.h"

namespace talvo::platform {

namespace {

std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

DriveResolver::DriveResolver(std::string root) {
  std::string real = canonical(root);
  root_ = real.empty() ? std::move(root) : std::move(real);
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  rootFd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string DriveResolver::relative(const std::string& hostPath) const {
  if (hostPath.size() <= root_.size()) return {};
  return hostPath.substr(root_ == "/" ? 1 : root_.size() + 1);
}

int DriveResolver::openInside(const std::string& hostPath, int flags, mode_t mode) const {
  return openBeneath(rootFd_.get(), relative(hostPath), flags, mode);
}

ParentDirectory DriveResolver::parentInside(const std::string& hostPath) const {
  return openParentBeneath(rootFd_.get(), relative(hostPath));
}

bool DriveResolver::inside(std::string_view canonicalPath) const {
  if (canonicalPath.empty()) return false;
  if (root_ == "/") return true;
  if (canonicalPath.substr(0, root_.size()) != root_) return false;
  return canonicalPath.size() == root_.size() || canonicalPath[root_.size()] == '/';
}

Result<ResolvedName> DriveResolver::resolve(std::string_view currentDirectory, std::string_view name) const {
  auto parts = splitDosPath(currentDirectory, name);
  if (!parts) return parts.failure();
  return walk(*parts);
}

Result<std::string> DriveResolver::directoryPath(const std::vector<std::string>& dosParts) const {
  auto resolved = walk(dosParts);
  if (!resolved) return resolved.failure();
  if (resolved->outwardLink) return DosError::AccessDenied;
  if (!resolved->isDirectory()) return DosError::PathNotFound;
  return resolved->hostPath;
}

Result<ResolvedName> DriveResolver::walk(const std::vector<std::string>& parts) const {
  ResolvedName result;
  result.hostPath = root_;
  result.exists = true;
  if (!rootFd_ || ::fstat(rootFd_.get(), &result.status) != 0) return DosError::PathNotFound;

  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Components from splitDosPath are in DOS form already; others (a
    // current directory kept from earlier) are read the same way.
    const std::string_view component = dosComponent(parts[i]);
    bool last = i + 1 == parts.size();
    if (!result.isDirectory()) return DosError::PathNotFound;
    if (component.empty()) return DosError::PathNotFound;

    // The devices are found in every directory, as DOS finds them.
    if (last && deviceName(component) != DeviceName::None) {
      result.device = deviceName(component);
      result.dosParts.push_back(upperCase(component));
      return result;
    }

    EntryMatch entry =
        DirectoryIndex::ofProcess().find(rootFd_.get(), relative(result.hostPath), result.status, component);
    if (entry.kind == EntryMatch::Kind::Ambiguous) return DosError::AccessDenied;
    if (entry.kind == EntryMatch::Kind::Missing) {
      if (!last) return DosError::PathNotFound;
      result.hostPath += (result.hostPath == "/" ? "" : "/") + lowerCase(component);
      result.dosParts.push_back(upperCase(component));
      result.exists = false;
      result.status = {};
      return result;
    }

    result.hostPath += (result.hostPath == "/" ? "" : "/") + entry.name;
    result.dosParts.push_back(upperCase(dosComponent(entry.name)));
    struct stat linkStatus {};
    // From the root's descriptor: the walk to it is not made again for
    // every component of every name.
    if (::fstatat(rootFd_.get(), relative(result.hostPath).c_str(), &linkStatus, AT_SYMLINK_NOFOLLOW) != 0)
      return DosError::PathNotFound;
    result.isLink = S_ISLNK(linkStatus.st_mode);
    result.linkTarget.clear();
    result.status = linkStatus;
    if (result.isLink) {
      // A link is followed only when what it leads to lies inside the drive;
      // one that leads out, or nowhere, is never followed.
      std::string target = canonical(result.hostPath);
      if (!inside(target)) {
        if (!last) return DosError::AccessDenied;
        result.outwardLink = true;
        result.linkTarget = target;
        return result;
      }
      if (::stat(target.c_str(), &result.status) != 0) return DosError::PathNotFound;
      result.linkTarget = target;
      // The way on goes through what the link leads to, never through the link.
      if (!last) result.hostPath = std::move(target);
    }
  }
  return result;
}

}  // namespace talvo::platform
