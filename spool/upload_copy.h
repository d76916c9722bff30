// The service's copy of an upload in a drive's upload folder, and which file
// a host entry is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "posix/unique_fd.h"

namespace talvo::spool {

// Which file a host entry is.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file a path names, not following a link; nothing unless it is a
// regular file.
std::optional<FileId> fileIdOf(const std::filesystem::path& path);
std::optional<FileId> fileIdOf(int fd);

// The service's copy of an upload in a drive's upload folder: what is
// checked, stamped and filed. The open file keeps the checked bytes readable
// after talvo deletes an infected upload.
struct CheckedCopy {
  posix::UniqueFd folder;      // the drive's upload folder
  std::string hostName;        // the copy's name there, "k3q9zt0a.zip"
  std::filesystem::path path;  // the copy's host path
  posix::UniqueFd file;        // the copy as written, open
  FileId id;                   // and which file that is
  std::string sha256;          // of the bytes as written: what was checked
};

// Makes the file NAME in the open folder, new (never over an entry there)
// and owned by this process, and writes into it, once, the bytes of the open
// file `from`: a reflink clone where the filesystem has one (it shares no
// later write to either file), else copy_file_range, else reads and writes.
// Returns the new file, open for reading and writing, or an empty UniqueFd
// when the name is taken. Throws SpoolError when it cannot be made or
// written; a file half written is removed.
posix::UniqueFd copyInto(int from, int folder, const std::string& name);

}  // namespace talvo::spool
