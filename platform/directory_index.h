// A per-process index of host directories by the DOS names of their entries,
// for case-insensitive lookups that refuse a name matching two entries.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvo::platform {

// What a case-insensitive lookup of one name in a host directory found.
struct EntryMatch {
  enum class Kind { Missing, One, Ambiguous };
  Kind kind = Kind::Missing;
  std::string name;  // the entry as the host has it, for One
};

// The entries of the host directories that this process has looked into,
// by the DOS names they read as (in capitals, without trailing blanks and
// dots), so that a lookup in a folder of thousands of files costs what it
// costs in a folder of ten. A directory is read again
// whenever its change or modification time differs from when it was read,
// and also while those times are too recent to tell a later change apart
// (timestamps are coarse: some milliseconds, or whole seconds on some
// filesystems): a changed directory is never answered from an old reading.
class DirectoryIndex {
 public:
  // Looks up a DOS name component in the directory at relativePath beneath
  // rootFd ("" for the root itself), whose status the caller has just
  // taken. An entry matches when it reads as the same DOS name: equal
  // without regard to case once the trailing blanks and dots of both are
  // dropped ("a.zip ", "A.ZIP." and "a.Zip" all match "A.ZIP"). A name
  // that two or more entries match is Ambiguous; an entry that is only
  // blanks and dots matches no name.
  EntryMatch find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                  std::string_view name);

 private:
  // The names of one reading, held in one buffer, and an open-addressing
  // hash table over their DOS names: a lookup probes a few slots whatever
  // the size of the folder, and the reading makes no allocation per entry.
  struct Entry {
    std::uint32_t hash;       // of the DOS name in capitals
    std::uint32_t offset;     // into names
    std::uint32_t length;     // of the host name
    std::uint32_t dosLength;  // of its DOS name, a prefix of it
  };
  struct Reading {
    timespec modified{};
    timespec changed{};
    bool settled = false;  // read long enough after its last change to be trusted
    std::string names;
    std::vector<Entry> entries;
    // Index + 1 into entries, 0 for a free slot; a power of two in size,
    // at most half full, so that every probe sequence ends at a free slot.
    std::vector<std::uint32_t> slots;
  };
  bool read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus, Reading& into);

  std::map<std::pair<dev_t, ino_t>, Reading> readings_;
};

}  // namespace talvo::platform
