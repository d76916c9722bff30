// A per-process index of host directories by the DOS names of their entries,
// for case-insensitive lookups that refuse a name matching two entries.
#pragma once

// The entries of the host directories that a process has looked into, kept
// once for the whole process (every resolver of the drive shares them), and
// handed from one interpreter process to the next of the same run, so that
// a folder is listed once per run, not once per lookup or per process.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::platform {

// What a case-insensitive lookup of one name in a host directory found.
struct EntryMatch {
  enum class Kind { Missing, One, Ambiguous };
  Kind kind = Kind::Missing;
  std::string name;  // the entry as the host has it, for One
};

// The entries of host directories by the DOS names they read as (in
// capitals, without trailing blanks and dots), so that a lookup in a folder
// of thousands of files costs what it costs in a folder of ten. A reading
// is answered from only while the directory's change and modification
// times are those it was read at, and only when those times will show any
// later change: on a filesystem that gives new times to every change made
// after a status query (see changesShowAfterQuery), times that stayed the
// same through the listing; on any other, times already older than the
// coarse clock read before the listing began, by the resolution of their
// stamps (see changeTimesSettled), since a change in the same tick could
// leave the times as they were. A changed directory is never answered from
// an old reading; one read too soon after its last change is read again at
// the next lookup.
class DirectoryIndex {
 public:
  // The one index of this process (which, like the rest of the platform,
  // serves one thread).
  static DirectoryIndex& ofProcess();

  // Looks up a DOS name component in the directory at relativePath beneath
  // rootFd ("" for the root itself), whose status the caller has just
  // taken. An entry matches when it reads as the same DOS name: equal
  // without regard to case once the trailing blanks and dots of both are
  // dropped ("a.zip ", "A.ZIP." and "a.Zip" all match "A.ZIP"). A name
  // that two or more entries match is Ambiguous; an entry that is only
  // blanks and dots matches no name. A directory that cannot be read has
  // no entries (Missing).
  EntryMatch find(int rootFd, const std::string& relativePath, const struct stat& directoryStatus,
                  std::string_view name);

  // The readings this process listed itself that a later lookup may answer
  // from, and what it proved of filesystems (see changesShowAfterQuery), as
  // bytes for takeReadings of another process on this host (the interpreter
  // server, which hands them to every later command). Empty when there are
  // none.
  std::string ownReadings() const;
  // Takes the readings of ownReadings as if read here, each in place of what
  // is held for its directory; false, and nothing taken, when the bytes are
  // not of that form.
  bool takeReadings(std::string_view bytes);

  // How many directories this process has listed itself, and how many
  // filesystems it has proven itself.
  std::uint64_t listings() const;
  std::uint64_t probes() const;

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
    bool settled = false;  // its times will show any later change: trusted while unchanged
    bool own = false;      // listed by this process, not taken from another
    std::string names;
    std::vector<Entry> entries;
    // Index + 1 into entries, 0 for a free slot; a power of two in size,
    // at most half full, so that every probe sequence ends at a free slot.
    std::vector<std::uint32_t> slots;

    void add(std::string_view hostName);
    void buildSlots();
  };
  using Key = std::pair<dev_t, ino_t>;
  bool read(int rootFd, const std::string& relativePath, const struct stat& directoryStatus, Reading& into);
  // changesShowAfterQuery for the filesystem of `device`, proven once.
  bool changesShow(dev_t device, int directoryFd);

  std::map<Key, Reading> readings_;
  struct Proof {
    bool shows = false;  // the filesystem shows every change after a query
    bool own = false;    // proven by this process, not taken from another
  };
  std::map<dev_t, Proof> changesShow_;
  std::uint64_t listings_ = 0;
  std::unique_ptr<char[]> listingBuffer_;
};

}  // namespace talvo::platform
