#pragma once

// One interpreter process a run: the starter starts the interpreter once as
// a server, and every later start of the same image becomes a fresh child
// forked from it (made before the start is asked for, so that the request
// goes straight to a child that waits for it). The child gets what a new
// process would: the starter's
// standard handles, the environment, the working directory and the DOS
// state descriptor of that start, a session of its own on the screen's
// pseudo-terminal (else the starter's process group); and, since the server
// itself never runs a command, nothing that an earlier command changed, but
// the directory listings that earlier commands made, each answered from
// only while its folder is unchanged (see DirectoryIndex).

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/programs/process_start.h"
#include "platform/result.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

class WarmInterpreter {
 public:
  // Starts the interpreter image at program (whose status is image) as a
  // server with this environment. The server holds no descriptor of the
  // starter's but its end of the connection, and ends when the starter
  // does (its parent-death signal, and the connection that closes).
  // nullptr when it cannot be started or does not answer as a server.
  static std::unique_ptr<WarmInterpreter> start(const std::string& program, const std::vector<std::string>& environment,
                                                const struct stat& image);
  ~WarmInterpreter();
  WarmInterpreter(const WarmInterpreter&) = delete;
  WarmInterpreter& operator=(const WarmInterpreter&) = delete;

  // Whether an image with this status is the very file the server runs.
  bool serves(const struct stat& image) const;

  // Runs one start in a fresh child of the server and waits for it, as
  // startAndWait does: true, and the same errors and statuses in outcome.
  // false when the server could not take the start, so that nothing ran and
  // the caller starts the program itself. A request with a time limit or a
  // confinement is never taken, nor one whose environment sets the
  // confinement of host programs otherwise than the server's did: the
  // server has put the socket filter on itself when its setting confines.
  bool startAndWait(const StartRequest& request, Result<int>& outcome);

  pid_t serverProcess() const { return server_; }

 private:
  WarmInterpreter(posix::UniqueFd connection, pid_t server, const struct stat& image,
                  std::optional<std::string> confinement);

  posix::UniqueFd connection_;
  pid_t server_;
  dev_t device_;
  ino_t inode_;
  timespec changed_;
  std::optional<std::string> confinement_;  // the server's TALVO_CONFINE, if set
  bool broken_ = false;
};

// The arguments that one command's child runs with.
struct WarmCommand {
  std::vector<std::string> arguments;
  std::vector<char*> pointers;  // into arguments, ending in nullptr
  int argc() const { return static_cast<int>(arguments.size()); }
  char** argv() { return pointers.data(); }
};

// In a process started as a server by WarmInterpreter::start: serves the
// starter's requests and returns only in each request's child, set up as
// that start asks, with its arguments; the server process itself ends when
// the starter does. In any other process: returns std::nullopt at once.
std::optional<WarmCommand> serveWarmCommands();

}  // namespace talvo::platform
