#include "clamdid/daemon_identity.h"

#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace talvo::clamd {

namespace {

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

// The command name and the start time (field 22) of /proc/PID/stat; the
// name is in parentheses and may itself hold blanks and parentheses, so the
// fields are counted after the last closing one.
struct ProcessStat {
  std::string name;
  std::string startTime;
};

std::optional<ProcessStat> processStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the name: state is field 3, start time field 22.
  for (int number = 3; number <= 22; ++number)
    if (!(fields >> field)) return std::nullopt;
  return ProcessStat{stat.substr(open + 1, close - open - 1), field};
}

// The daemon's own command name. The socket's peer is the process that made
// it listen: with a socket held by a service manager (systemd's socket
// units, as Debian's clamav-daemon has), that is the manager, whose identity
// stays the same while the daemon behind the socket is started again.
constexpr std::string_view kDaemonName = "clamd";

}  // namespace

std::optional<pid_t> peerProcess(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
    return std::nullopt;
  return credentials.pid;
}

std::optional<std::string> processIdentity(pid_t pid) {
  auto boot = firstLine("/proc/sys/kernel/random/boot_id");
  auto process = processStat(pid);
  if (!boot || !process || process->name != kDaemonName) return std::nullopt;
  return *boot + " " + std::to_string(pid) + " " + process->startTime + "\n";
}

}  // namespace talvo::clamd
