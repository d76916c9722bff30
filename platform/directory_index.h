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
// by their names in capitals, so that a lookup in a folder of thousands of
// files costs what it costs in a folder of ten. A directory is read again
// whenever its change or modification time differs from when it was read,
// and also while those times are too recent to tell a later change apart
// (timestamps are coarse: some milliseconds, or whole seconds on some
// filesystems): a changed directory is never answered from an old reading.
class DirectoryIndex {
 public:
  // Looks up a name in the directory at relativePath beneath rootFd (""
  // for the root itself), whose status the caller has just taken. A name
  // that two or more entries match without regard to case is Ambiguous.
  EntryMatch find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                  std::string_view name);

 private:
  // The names of one reading, held in one buffer: a lookup in a folder of
  // thousands of entries compares hashes, and the reading makes no
  // allocation per entry.
  struct Entry {
    std::uint32_t hash;    // of the name in capitals
    std::uint32_t offset;  // into names
    std::uint32_t length;
  };
  struct Reading {
    timespec modified{};
    timespec changed{};
    bool settled = false;  // read long enough after its last change to be trusted
    std::string names;
    std::vector<Entry> entries;
  };
  bool read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus, Reading& into);

  std::map<std::pair<dev_t, ino_t>, Reading> readings_;
};

}  // namespace talvo::platform
