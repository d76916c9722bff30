// Whether two host paths are one file, and the state of an open file that
// tells a reader whether it has changed since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos.h"

namespace talvo::platform {

// Whether two host paths lead to one and the same regular file (the same
// device and inode, links followed): a name through an in-drive link, or a
// second hard link, is the same file as the name it leads to. Devices and
// paths that lead nowhere are never the same file.
bool sameHostFile(const std::string& first, const std::string& second);

// What a reader that keeps a file open needs to know to read it as one that
// opens it anew each time would: whether the file still has a name on the
// host, and its size and modification time, which change when it is written.
struct OpenFileState {
  bool named = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in nanoseconds
  bool settled = false;       // the times will show any later change (see changeTimesSettled)

  bool sameAs(const OpenFileState& other) const {
    return named == other.named && size == other.size && modified == other.modified;
  }
};
// The state of an open handle; none when the handle is no host file.
std::optional<OpenFileState> openFileState(FileHandle file);

}  // namespace talvo::platform
