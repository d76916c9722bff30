#pragma once

// The one setting of a clamd configuration file that the drive's clamd
// tools need: the LocalSocket that clamd listens on.

#include <optional>
#include <string>

namespace talvo::clamd {

struct LocalSocketSetting {
  // False when the file could not be opened and read to its end.
  bool readable = false;
  // The value of the first LocalSocket line, as clamd and clamdscan read
  // it; none when the file names no socket.
  std::optional<std::string> socketPath;
};

// Reads the clamd configuration file at configPath for its LocalSocket.
// A line is a key and its value separated by blanks; a line ending in CR LF
// reads as one ending in LF; a LocalSocket line without a value is skipped.
LocalSocketSetting readLocalSocket(const char* configPath);

}  // namespace talvo::clamd
