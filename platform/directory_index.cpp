// DirectoryIndex: one reading per directory (device, inode), read again when
// its times change or are too recent to trust, looked up through a hash table.
#include "platform/directory_index.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/beneath.h"
#include "platform/change_times.h"
#include "platform/dos_names.h"
#include "platform/drive_resolver.h"

namespace talvo::platform {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// FNV-1a over the name as DOS compares it, in capitals.
std::uint32_t foldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

}  // namespace

bool DirectoryIndex::read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                          Reading& into) {
  // Taken before the directory is opened, so that a change made while the names are being read is
  // not earlier than this stamp.
  const timespec before = stampClock();
  int fd = openBeneath(rootFd, relativePath, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  // On success the stream owns fd and closes it; on failure fd is still ours to close.
  if (!dir) {
    ::close(fd);
    return false;
  }
  into.names.clear();
  into.entries.clear();
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    std::string_view dosName = dosComponent(name);
    // ".", ".." and names of blanks and dots alone are reached by no DOS name.
    if (dosName.empty()) continue;
    // The offset is the size of names before this name is appended, so the entry has to come
    // first. A host name "README. " gets length 8 and dosLength 6.
    into.entries.push_back(Entry{foldedHash(dosName), static_cast<std::uint32_t>(into.names.size()),
                                 static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(dosName.size())});
    into.names.append(name);
  }
  // Four entries fit the smallest table of 8 slots, five need 16. An empty directory gets 8 free
  // slots too, so a lookup in it ends at once.
  std::size_t size = 8;
  while (size < 2 * into.entries.size()) size *= 2;
  into.slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < into.entries.size(); ++i) {
    std::size_t slot = into.entries[i].hash & mask;
    while (into.slots[slot] != 0) slot = (slot + 1) & mask;
    // Entries with the same DOS name are not merged but take a slot each, which is how find can
    // tell that a name is ambiguous.
    into.slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  // These are the times of the caller's status, taken before the reading. A change in between
  // leaves them behind the directory's own, and the next find reads again.
  into.modified = directoryStatus.st_mtim;
  into.changed = directoryStatus.st_ctim;
  into.settled = changeTimesSettled(directoryStatus, before);
  return true;
}

EntryMatch DirectoryIndex::find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                                std::string_view name) {
  // Keyed by device and inode rather than by path, so a directory reached by two paths or renamed
  // keeps one reading.
  auto key = std::make_pair(directoryStatus.st_dev, directoryStatus.st_ino);
  auto found = readings_.find(key);
  // A reading that is not settled answers only the call that made it; the next call replaces it
  // even when the times are equal.
  bool fresh = found != readings_.end() && found->second.settled &&
               sameTime(found->second.modified, directoryStatus.st_mtim) &&
               sameTime(found->second.changed, directoryStatus.st_ctim);
  if (!fresh) {
    Reading reading;
    if (!read(rootFd, relativePath, directoryStatus, reading)) {
      // A directory that cannot be read loses its old reading as well, and the name counts as
      // Missing.
      readings_.erase(key);
      return {};
    }
    found = readings_.insert_or_assign(key, std::move(reading)).first;
  }
  const Reading& reading = found->second;
  name = dosComponent(name);
  if (name.empty()) return {};
  const std::uint32_t hash = foldedHash(name);
  const std::size_t mask = reading.slots.size() - 1;
  const std::string_view names(reading.names);
  EntryMatch match;
  // Every entry of this DOS name lies on the probe sequence of its hash,
  // before the first free slot.
  for (std::size_t slot = hash & mask; reading.slots[slot] != 0; slot = (slot + 1) & mask) {
    const Entry& entry = reading.entries[reading.slots[slot] - 1];
    // Other names can share the probe sequence, so the cheap comparisons come first and the
    // characters decide last.
    if (entry.hash != hash || entry.dosLength != name.size()) continue;
    if (!equalNoCase(names.substr(entry.offset, entry.dosLength), name)) continue;
    // The first match does not end the loop: with "Readme" and "README" in one directory, the
    // second one found makes the answer Ambiguous.
    if (match.kind == EntryMatch::Kind::One) return EntryMatch{EntryMatch::Kind::Ambiguous, {}};
    match = EntryMatch{EntryMatch::Kind::One, std::string(names.substr(entry.offset, entry.length))};
  }
  return match;
}

}  // namespace talvo::platform
