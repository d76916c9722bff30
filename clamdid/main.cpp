// talvo-clamdid CONFIG [KNOWN]: finds the clamd that answers on the
// LocalSocket that the clamd configuration file CONFIG names and writes its
// identity to standard output as one line: the boot, the process id (the
// socket's peer credentials) and the process's start time (from
// /proc/PID/stat), so that a daemon restarted, whatever its version, socket
// and settings, has another. Exits 0 when the file KNOWN holds exactly that
// identity, 1 when it does not (or no KNOWN is given), 2 when the identity
// cannot be had: no socket named, nothing answering, no /proc to read.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "clamdid/clamd_config.h"

namespace {

constexpr int kKnown = 0;
constexpr int kOther = 1;
constexpr int kCannotTell = 2;

// The process id of whatever accepts connections on the socket.
std::optional<pid_t> peerProcess(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  path.copy(address.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.pid > 0)
    pid = credentials.pid;
  close(fd);
  return pid;
}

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

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: talvo-clamdid CONFIG [KNOWN]\n", stderr);
    return kCannotTell;
  }
  auto socketPath = talvo::clamd::readLocalSocket(argv[1]).socketPath;
  if (!socketPath) return kCannotTell;
  auto pid = peerProcess(*socketPath);
  if (!pid) return kCannotTell;
  auto boot = firstLine("/proc/sys/kernel/random/boot_id");
  auto started = startTime(*pid);
  if (!boot || !started) return kCannotTell;
  std::string identity = *boot + " " + std::to_string(*pid) + " " + *started + "\n";
  if (std::fputs(identity.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return kCannotTell;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::string known((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) return known == identity ? kKnown : kOther;
  }
  return kOther;
}
