// waitForChild: a process descriptor polled until the deadline (or waitid
// every few milliseconds without one), then waitpid reaps the child.
#include "platform/programs/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/dos_errors.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the child has ended by the deadline, without reaping it. A
// process descriptor becomes readable when the process ends; without one
// (an older kernel), the child is looked at every few milliseconds.
bool endsBy(pid_t child, int pidFd, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) left = std::chrono::milliseconds(0);
    if (pidFd >= 0) {
      pollfd watch{pidFd, POLLIN, 0};
      int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // let waitpid tell
    } else {
      siginfo_t info{};
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
        return true;
      timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (left.count() == 0) return false;
  }
}

}  // namespace

Result<ChildEnd> waitForChild(pid_t child, std::optional<std::chrono::milliseconds> timeLimit) {
  ChildEnd end;
  if (timeLimit) {
    posix::UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!endsBy(child, pidFd.get(), Clock::now() + *timeLimit)) {
      end.timedOut = true;
      ::kill(child, SIGTERM);
      if (!endsBy(child, pidFd.get(), Clock::now() + kStopGrace)) ::kill(child, SIGKILL);
    }
  }
  while (::waitpid(child, &end.status, 0) < 0) {
    if (errno != EINTR) return lastFailure();
  }
  return end;
}

}  // namespace talvo::platform
