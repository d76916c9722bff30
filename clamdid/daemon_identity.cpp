#include "clamdid/daemon_identity.h"

#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace talvo::clamd {

namespace {

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

// Field 22 of /proc/PID/stat, counted after the command name's closing
// parenthesis (the name itself may hold blanks and parentheses).
std::optional<std::string> startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the name: state is field 3, start time field 22.
  for (int number = 3; number <= 22; ++number)
    if (!(fields >> field)) return std::nullopt;
  return field;
}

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
  auto started = startTime(pid);
  if (!boot || !started) return std::nullopt;
  return *boot + " " + std::to_string(pid) + " " + *started + "\n";
}

}  // namespace talvo::clamd
