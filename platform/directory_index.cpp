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

// FNV-1a over the name as DOS compares it, in capitals.
std::uint32_t foldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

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
  into.names.clear();
  into.entries.clear();
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    into.entries.push_back(Entry{foldedHash(name), static_cast<std::uint32_t>(into.names.size()),
                                 static_cast<std::uint32_t>(name.size())});
    into.names.append(name);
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
  const Reading& reading = found->second;
  const std::uint32_t hash = foldedHash(name);
  EntryMatch match;
  for (const Entry& entry : reading.entries) {
    if (entry.hash != hash || entry.length != name.size()) continue;
    std::string_view candidate = std::string_view(reading.names).substr(entry.offset, entry.length);
    if (!equalNoCase(candidate, name)) continue;
    if (match.kind == EntryMatch::Kind::One) return EntryMatch{EntryMatch::Kind::Ambiguous, {}};
    match = EntryMatch{EntryMatch::Kind::One, std::string(candidate)};
  }
  return match;
}

}  // namespace talvo::platform
