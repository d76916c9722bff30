#pragma once

// One connection to clamd on its local socket, for the scan of one open
// file handed over by descriptor passing: the command "zFILDES" and then
// the descriptor itself (SCM_RIGHTS), so that the daemon reads the file
// through the descriptor and its own account needs no access to the file.
// The daemon answers with NUL-terminated replies and closes the connection.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "posix/unique_fd.h"

namespace talvo::clamd {

// What the daemon said to one scan.
struct ScanAnswer {
  enum class Outcome {
    // One reply or more, each ended by its NUL, then the end of the
    // connection.
    Replied,
    // The connection ended before a single byte came back.
    NoReply,
    // The exchange broke off: the request could not be sent, reading
    // failed (the daemon was killed: the connection was reset), the
    // connection ended within a reply, or the answer was far longer than any
    // reply of the daemon's.
    Broken,
  };
  Outcome outcome = Outcome::Broken;
  // With Replied: each reply without its NUL.
  std::vector<std::string> replies;
};

class DaemonConnection {
 public:
  // Connects to the Unix socket at socketPath; connected() tells whether it
  // did, connectError() the errno of the failure (ENAMETOOLONG for a path
  // that a socket address cannot hold).
  explicit DaemonConnection(const std::string& socketPath);

  bool connected() const { return static_cast<bool>(socket_); }
  int connectError() const { return connectError_; }
  // The process id of the daemon that took the connection; none when not
  // connected or when the kernel does not say.
  std::optional<pid_t> peerProcess() const;

  // Hands the open file fd to the daemon for a scan and reads its answer to
  // the end of the connection. Once per connection.
  ScanAnswer scanDescriptor(int fd);

 private:
  posix::UniqueFd socket_;
  int connectError_ = 0;
};

}  // namespace talvo::clamd
