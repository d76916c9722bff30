#include "platform/directory_index.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/beneath.h"
#include "platform/change_times.h"
#include "platform/drive_resolver.h"

namespace talvo::platform {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool DirectoryIndex::read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                          Reading& into) {
  const timespec before = stampClock();
  int fd = openBeneath(rootFd, relativePath, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    ::close(fd);
    return false;
  }
  into.byName.clear();
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    into.byName[upperCase(name)].emplace_back(name);
  }
  into.modified = directoryStatus.st_mtim;
  into.changed = directoryStatus.st_ctim;
  into.settled = changeTimesSettled(directoryStatus, before);
  return true;
}

EntryMatch DirectoryIndex::find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                                std::string_view name) {
  auto key = std::make_pair(directoryStatus.st_dev, directoryStatus.st_ino);
  auto found = readings_.find(key);
  bool fresh = found != readings_.end() && found->second.settled &&
               sameTime(found->second.modified, directoryStatus.st_mtim) &&
               sameTime(found->second.changed, directoryStatus.st_ctim);
  if (!fresh) {
    Reading reading;
    if (!read(rootFd, relativePath, directoryStatus, reading)) {
      readings_.erase(key);
      return {};
    }
    found = readings_.insert_or_assign(key, std::move(reading)).first;
  }
  auto entries = found->second.byName.find(upperCase(name));
  if (entries == found->second.byName.end()) return {};
  if (entries->second.size() > 1) return EntryMatch{EntryMatch::Kind::Ambiguous, {}};
  return EntryMatch{EntryMatch::Kind::One, entries->second.front()};
}

}  // namespace talvo::platform
