#include "platform/directory_index.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/beneath.h"
#include "platform/drive_resolver.h"

namespace talvo::platform {

namespace {

// How long after its last change a directory's times are trusted to show
// every later change. The kernel stamps changes from a clock that lags by
// at most a tick (10 ms at the slowest rate); a filesystem that keeps whole
// seconds (or two, as FAT does) rounds a later change down, possibly onto
// the same stamp.
constexpr long long kSettleFine = 20'000'000;
constexpr long long kSettleCoarse = 2'100'000'000;

long long settleTime(const struct stat& status) {
  bool wholeSeconds = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  return wholeSeconds ? kSettleCoarse : kSettleFine;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

}  // namespace

bool DirectoryIndex::read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                          Reading& into) {
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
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
  const long long latest = std::max(nanoseconds(directoryStatus.st_mtim), nanoseconds(directoryStatus.st_ctim));
  into.settled = latest + settleTime(directoryStatus) < nanoseconds(before);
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
