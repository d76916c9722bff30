#pragma once

// Who a clamd is: the boot, its process id and the process's start time, so
// that a daemon restarted, whatever its version, socket and settings, has
// another identity, and one proven fit is known again by its identity alone.

#include <sys/types.h>

#include <optional>
#include <string>

namespace talvo::clamd {

// The process id of whatever accepted the connection on the Unix socket
// socket (its peer credentials); none when the kernel does not say.
std::optional<pid_t> peerProcess(int socket);

// The identity of process pid as one line, "BOOT PID START\n", from
// /proc/sys/kernel/random/boot_id and field 22 of /proc/PID/stat; none when
// either cannot be read (no /proc, a process that has ended), and none when
// the process is not clamd itself (a socket held by a service manager, whose
// peer is the manager): a daemon behind it cannot be told from the next.
std::optional<std::string> processIdentity(pid_t pid);

}  // namespace talvo::clamd
