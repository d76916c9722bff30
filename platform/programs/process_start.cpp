// startAndWait: the child is started with clone(CLONE_VM | CLONE_VFORK) on
// a stack of its own, as posix_spawn does, and reports a failed stage
// through the memory it shares with the parent; then the wait with its
// time limit.
#include "platform/programs/process_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files/dos_errors.h"
#include "platform/host/caught_signals.h"
#include "platform/programs/child_wait.h"
#include "platform/programs/confinement.h"
#include "platform/programs/warm_interpreter.h"

namespace talvo::platform {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (const auto& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// The stage of the start that failed in the child, with its errno.
enum class ChildStage : int { None = 0, WorkingDirectory = 1, Execute = 2, Confine = 3 };

// Under AddressSanitizer the child starts with fork: the sanitizer does not
// know a stack of the child's own in memory it shares with the parent, and
// reports its own bookkeeping there as a stack overflow.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kStartWithFork = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kStartWithFork = true;
#else
constexpr bool kStartWithFork = false;
#endif
#else
constexpr bool kStartWithFork = false;
#endif

// What the child needs, and where it leaves its failed stage: in the
// parent's memory, which a CLONE_VM child shares (a forked child sends it
// through the pipe instead).
struct ChildStart {
  const StartRequest* request;
  char** argv;
  char** envp;
  sigset_t parentMask;  // the mask the program gets
  int reportFd = -1;    // the pipe of a forked child; -1 for a CLONE_VM one
  ChildStage stage = ChildStage::None;
  int error = 0;
};

// The child's stack: its own pages, since the parent's stack goes on being
// the parent's (it is only suspended). Deep enough for the calls below.
constexpr std::size_t kChildStackSize = 64 * 1024;

// Runs in the child up to execve. It may share the parent's memory and
// runs with every signal blocked: system calls only, nothing that
// allocates, takes a lock or throws. A failed stage is left in the shared
// record, or sent through the pipe of a forked child.
[[noreturn]] void runChild(ChildStart& start) {
  const StartRequest& request = *start.request;
  auto fail = [&start](ChildStage stage) {
    start.stage = stage;
    start.error = errno;
    if (start.reportFd >= 0) {
      int report[2] = {static_cast<int>(stage), errno};
      [[maybe_unused]] ssize_t ignored = ::write(start.reportFd, report, sizeof report);
    }
    ::_exit(127);
  };
  // A handler of the parent's must never run here, in memory that may be
  // the parent's: every caught signal goes back to its default before the
  // mask is lifted (the platform records each signal it gives a handler).
  // Ignored signals stay ignored across execve; the program must get the
  // usual SIGPIPE and SIGXFSZ.
  resetCaughtSignals();
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &defaults, nullptr);
  ::sigprocmask(SIG_SETMASK, &start.parentMask, nullptr);
  if (request.inheritedFd >= 0) ::fcntl(request.inheritedFd, F_SETFD, 0);
  if (request.terminalFd >= 0) {
    ::setsid();
    ::ioctl(request.terminalFd, TIOCSCTTY, 0);
    for (int handle = 0; handle < 3; ++handle)
      if (request.onTerminal[static_cast<std::size_t>(handle)]) ::dup2(request.terminalFd, handle);
  }
  if (::chdir(request.workingDirectory.c_str()) != 0) fail(ChildStage::WorkingDirectory);
  if (request.confinement) {
    if (int error = request.confinement->enter(); error != 0) {
      errno = error;
      fail(ChildStage::Confine);
    }
  }
  ::execve(request.program.c_str(), start.argv, start.envp);
  fail(ChildStage::Execute);
  ::_exit(127);
}

int childEntry(void* start) { runChild(*static_cast<ChildStart*>(start)); }

// Starts the child with fork; its failed stage comes back through a
// close-on-exec pipe, read until the child has called execve or ended.
pid_t forkChild(ChildStart& start) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  start.reportFd = report[1];
  pid_t child = ::fork();
  if (child == 0) runChild(start);
  int forkError = errno;
  ::close(report[1]);
  start.reportFd = -1;
  if (child > 0) {
    int got[2] = {};
    ssize_t read;
    do {
      read = ::read(report[0], got, sizeof got);
    } while (read < 0 && errno == EINTR);
    if (read == static_cast<ssize_t>(sizeof got)) {
      start.stage = static_cast<ChildStage>(got[0]);
      start.error = got[1];
    }
  }
  ::close(report[0]);
  errno = forkError;
  return child;
}

// The child's stack, mapped at the first start and kept for the process:
// a mapping made and unmapped for every start costs the unmap's flush of
// every CPU that ran this process. One start uses it at a time.
std::mutex childStackLock;
void* childStack = nullptr;

// Starts the child sharing this process's memory on a stack of its own;
// this thread resumes once the child has called execve or ended, and its
// failed stage is then in start.
pid_t cloneChild(ChildStart& start) {
  std::lock_guard hold(childStackLock);
  if (!childStack) {
    void* stack =
        ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    childStack = stack;
  }
  return ::clone(childEntry, static_cast<char*>(childStack) + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                 &start);
}

}  // namespace

Result<int> startAndWait(const StartRequest& request) {
  if (request.warm) {
    Result<int> outcome(DosError::InvalidFunction);
    if (request.warm->startAndWait(request, outcome)) return outcome;
  }
  auto argv = pointers(request.arguments);
  auto envp = pointers(request.environment);
  ChildStart start{&request, argv.data(), envp.data(), {}};

  // Every signal is blocked while the child may share this memory, until
  // it has put its own dispositions in place.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &start.parentMask);
  pid_t child = kStartWithFork ? forkChild(start) : cloneChild(start);
  int startError = errno;
  ::pthread_sigmask(SIG_SETMASK, &start.parentMask, nullptr);
  if (child < 0) return failureFromErrno(startError);
  const bool failed = start.stage != ChildStage::None;

  // A program on a screen of its own is served until it has ended; with a
  // time limit as well, the limit counts from then on.
  if (request.whileRunning) {
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    request.whileRunning(child, ended);
    if (ended >= 0) ::close(ended);
  }
  auto waited = waitForChild(child, request.timeLimit);
  if (!waited) return waited.failure();
  if (waited->timedOut && !failed) return kTimedOutStatus;
  int status = waited->status;
  if (failed) {
    if (start.stage == ChildStage::WorkingDirectory) return DosError::PathNotFound;
    if (start.stage == ChildStage::Confine) return DosError::AccessDenied;
    return failureFromErrno(start.error);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace talvo::platform
