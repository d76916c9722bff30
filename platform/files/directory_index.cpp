// DirectoryIndex: one reading per directory (device, inode), read again when
// its times change or are too recent to trust (on a filesystem that does not
// show every change after a query), looked up through a hash table.
#include "platform/files/directory_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/files/beneath.h"
#include "platform/files/change_times.h"
#include "platform/files/dos_names.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

namespace {

// Room for the entries of one getdents64 call: a folder of thousands of
// files is read in a few calls.
constexpr std::size_t kListingBufferSize = 256 * 1024;
// The most entries a listing makes room for before it has read them.
constexpr std::size_t kMostReserved = 1 << 20;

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

// The form of ownReadings: a mark; the number of filesystems whose way with
// change times was proven here, and for each its device and 1 when it
// shows every change after a query, else 0; then for each reading its
// device, inode, both times, the number of its names, then each name as its
// length and bytes. Numbers in this host's byte order: the bytes never
// leave the host.
constexpr std::uint32_t kReadingsMark = 0x54445832;  // "TDX2"

template <typename Number>
void put(std::string& out, Number value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename Number>
bool take(std::string_view& in, Number& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

}  // namespace

DirectoryIndex& DirectoryIndex::ofProcess() {
  static DirectoryIndex index;
  return index;
}

void DirectoryIndex::Reading::add(std::string_view hostName) {
  std::string_view dosName = dosComponent(hostName);
  // ".", ".." and names of blanks and dots alone are reached by no DOS name.
  if (dosName.empty()) return;
  entries.push_back(Entry{foldedHash(dosName), static_cast<std::uint32_t>(names.size()),
                          static_cast<std::uint32_t>(hostName.size()), static_cast<std::uint32_t>(dosName.size())});
  names.append(hostName);
}

void DirectoryIndex::Reading::buildSlots() {
  std::size_t size = 8;
  while (size < 2 * entries.size()) size *= 2;
  slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = entries[i].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

bool DirectoryIndex::read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                          Reading& into) {
  // Read before the listing: a change stamped before this reading of the
  // clock is in the listing, and one made later carries a later stamp.
  const timespec before = stampClock();
  posix::UniqueFd directory(openBeneath(rootFd, relativePath, O_RDONLY | O_DIRECTORY));
  if (!directory) return false;
  ++listings_;
  into.names.clear();
  into.entries.clear();
  // Room for what the directory's size says it can hold, so that a large
  // folder is not copied as it grows (a dirent takes at least 12 bytes on
  // disk, and names are shorter than their records).
  const auto recorded = static_cast<std::size_t>(std::max<off_t>(directoryStatus.st_size, 0));
  into.entries.reserve(std::min<std::size_t>(recorded / 12, kMostReserved));
  into.names.reserve(std::min<std::size_t>(recorded, kMostReserved * 16));
  // The entries straight from the kernel into one buffer kept for every
  // listing: no stream, no allocation per listing.
  // Left unfilled, so that a small folder touches only the memory it needs.
  if (!listingBuffer_) listingBuffer_ = std::make_unique_for_overwrite<char[]>(kListingBufferSize);
  for (;;) {
    ssize_t got = ::getdents64(directory.get(), listingBuffer_.get(), kListingBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* entry = reinterpret_cast<const dirent64*>(listingBuffer_.get() + at);
      into.add(entry->d_name);
      at += entry->d_reclen;
    }
  }
  into.buildSlots();
  into.modified = directoryStatus.st_mtim;
  into.changed = directoryStatus.st_ctim;
  // A listing of another directory than the status is of (the name was
  // given to another one in between) answers this lookup only.
  struct stat listed {};
  const bool same = ::fstat(directory.get(), &listed) == 0 && listed.st_dev == directoryStatus.st_dev &&
                    listed.st_ino == directoryStatus.st_ino;
  // Times that the status read before the listing gave, and that the
  // directory still had after it, change at its next change on a
  // filesystem that shows every change after a query.
  const bool unchangedMeanwhile =
      same && sameTime(listed.st_mtim, directoryStatus.st_mtim) && sameTime(listed.st_ctim, directoryStatus.st_ctim);
  into.settled = same && (changeTimesSettled(directoryStatus, before) ||
                          (unchangedMeanwhile && changesShow(listed.st_dev, directory.get())));
  into.own = true;
  return true;
}

bool DirectoryIndex::changesShow(dev_t device, int directoryFd) {
  auto [known, added] = changesShow_.try_emplace(device);
  if (added) known->second = Proof{changesShowAfterQuery(directoryFd), true};
  return known->second.shows;
}

EntryMatch DirectoryIndex::find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                                std::string_view name) {
  const Key key(directoryStatus.st_dev, directoryStatus.st_ino);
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
    if (entry.hash != hash || entry.dosLength != name.size()) continue;
    if (!equalNoCase(names.substr(entry.offset, entry.dosLength), name)) continue;
    if (match.kind == EntryMatch::Kind::One) return EntryMatch{EntryMatch::Kind::Ambiguous, {}};
    match = EntryMatch{EntryMatch::Kind::One, std::string(names.substr(entry.offset, entry.length))};
  }
  return match;
}

std::string DirectoryIndex::ownReadings() const {
  std::uint32_t proofs = 0;
  std::size_t size = sizeof kReadingsMark + sizeof proofs;
  for (const auto& [device, proof] : changesShow_) {
    if (!proof.own) continue;
    ++proofs;
    size += sizeof(std::uint64_t) + 1;
  }
  bool anyReading = false;
  for (const auto& [key, reading] : readings_)
    if (reading.own && reading.settled) {
      anyReading = true;
      size += 56 + reading.names.size() + 4 * reading.entries.size();
    }
  if (proofs == 0 && !anyReading) return {};
  std::string out;
  out.reserve(size);
  put(out, kReadingsMark);
  put(out, proofs);
  for (const auto& [device, proof] : changesShow_) {
    if (!proof.own) continue;
    put(out, static_cast<std::uint64_t>(device));
    put(out, static_cast<std::uint8_t>(proof.shows ? 1 : 0));
  }
  for (const auto& [key, reading] : readings_) {
    // A reading that may miss a change is of no use to anyone else either.
    if (!reading.own || !reading.settled) continue;
    put(out, static_cast<std::uint64_t>(key.first));
    put(out, static_cast<std::uint64_t>(key.second));
    for (const timespec& time : {reading.modified, reading.changed}) {
      put(out, static_cast<std::int64_t>(time.tv_sec));
      put(out, static_cast<std::int64_t>(time.tv_nsec));
    }
    put(out, static_cast<std::uint32_t>(reading.entries.size()));
    for (const Entry& entry : reading.entries) {
      put(out, entry.length);
      out.append(reading.names, entry.offset, entry.length);
    }
  }
  return out;
}

bool DirectoryIndex::takeReadings(std::string_view bytes) {
  if (bytes.empty()) return true;
  std::uint32_t mark = 0, proofCount = 0;
  if (!take(bytes, mark) || mark != kReadingsMark || !take(bytes, proofCount)) return false;
  std::vector<std::pair<dev_t, bool>> proofs;
  for (std::uint32_t i = 0; i < proofCount; ++i) {
    std::uint64_t device = 0;
    std::uint8_t shows = 0;
    if (!take(bytes, device) || !take(bytes, shows) || shows > 1) return false;
    proofs.emplace_back(static_cast<dev_t>(device), shows == 1);
  }
  std::vector<std::pair<Key, Reading>> taken;
  while (!bytes.empty()) {
    std::uint64_t device = 0, inode = 0;
    std::int64_t times[4] = {};
    std::uint32_t count = 0;
    if (!take(bytes, device) || !take(bytes, inode)) return false;
    for (auto& time : times)
      if (!take(bytes, time)) return false;
    if (!take(bytes, count)) return false;
    Reading reading;
    // Each name comes with at least its 4-byte length.
    reading.entries.reserve(std::min<std::size_t>(count, bytes.size() / 4));
    reading.names.reserve(std::min<std::size_t>(bytes.size(), std::size_t{count} * 256));
    reading.modified = timespec{static_cast<time_t>(times[0]), static_cast<long>(times[1])};
    reading.changed = timespec{static_cast<time_t>(times[2]), static_cast<long>(times[3])};
    reading.settled = true;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      if (!take(bytes, length) || bytes.size() < length) return false;
      reading.add(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
    reading.buildSlots();
    taken.emplace_back(Key(static_cast<dev_t>(device), static_cast<ino_t>(inode)), std::move(reading));
  }
  for (const auto& [device, shows] : proofs) changesShow_.try_emplace(device, Proof{shows, false});
  for (auto& [key, reading] : taken) readings_.insert_or_assign(key, std::move(reading));
  return true;
}

std::uint64_t DirectoryIndex::probes() const {
  std::uint64_t own = 0;
  for (const auto& [device, proof] : changesShow_) own += proof.own;
  return own;
}

std::uint64_t DirectoryIndex::listings() const { return listings_; }

}  // namespace talvo::platform
