// talvo-clamdid CONFIG [KNOWN]: finds the clamd that answers on the
// LocalSocket that the clamd configuration file CONFIG names and writes its
// identity to standard output as one line: the boot, the process id (the
// socket's peer credentials) and the process's start time (from
// /proc/PID/stat), so that a daemon restarted, whatever its version, socket
// and settings, has another. Exits 0 when the file KNOWN holds exactly that
// identity, 1 when it does not (or no KNOWN is given), 2 when the identity
// cannot be had: no socket named, nothing answering, no /proc to read, or
// a socket whose peer is not clamd itself (one a service manager holds).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "clamdid/clamd_config.h"
#include "clamdid/daemon_connection.h"
#include "clamdid/daemon_identity.h"

namespace {

constexpr int kKnown = 0;
constexpr int kOther = 1;
constexpr int kCannotTell = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: talvo-clamdid CONFIG [KNOWN]\n", stderr);
    return kCannotTell;
  }
  auto socketPath = talvo::clamd::readLocalSocket(argv[1]).socketPath;
  if (!socketPath) return kCannotTell;
  talvo::clamd::DaemonConnection daemon(*socketPath);
  auto pid = daemon.peerProcess();
  if (!pid) return kCannotTell;
  auto identity = talvo::clamd::processIdentity(*pid);
  if (!identity) return kCannotTell;
  if (std::fputs(identity->c_str(), stdout) < 0 || std::fflush(stdout) != 0) return kCannotTell;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::string known((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) return known == *identity ? kKnown : kOther;
  }
  return kOther;
}
