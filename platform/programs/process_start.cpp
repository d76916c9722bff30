// startAndWait: fork and execve, the child's failed stage reported back
// through a close-on-exec pipe, then the wait with its time limit.
#include "platform/programs/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/dos_errors.h"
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

// The stage of the start that failed in the child, sent back with its errno.
enum class ChildStage : int { WorkingDirectory = 1, Execute = 2, Confine = 3 };

struct ChildReport {
  int stage;
  int error;
};

// Runs in the child between fork and execve: async-signal-safe calls only.
[[noreturn]] void runChild(const StartRequest& request, char** argv, char** envp, int reportFd) {
  auto fail = [reportFd](ChildStage stage) {
    ChildReport report{static_cast<int>(stage), errno};
    [[maybe_unused]] ssize_t ignored = ::write(reportFd, &report, sizeof report);
    ::_exit(127);
  };
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  // Ignored signals stay ignored across execve; the program must get the usual ones.
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &defaults, nullptr);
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
  ::execve(request.program.c_str(), argv, envp);
  fail(ChildStage::Execute);
  ::_exit(127);
}

}  // namespace

Result<int> startAndWait(const StartRequest& request) {
  if (request.warm) {
    Result<int> outcome(DosError::InvalidFunction);
    if (request.warm->startAndWait(request, outcome)) return outcome;
  }
  auto argv = pointers(request.arguments);
  auto envp = pointers(request.environment);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return lastFailure();

  pid_t child = ::fork();
  if (child < 0) {
    Failure failure = lastFailure();
    ::close(report[0]);
    ::close(report[1]);
    return failure;
  }
  if (child == 0) runChild(request, argv.data(), envp.data(), report[1]);
  ::close(report[1]);

  ChildReport childReport{};
  ssize_t got;
  do {
    got = ::read(report[0], &childReport, sizeof childReport);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  // A program on a screen of its own is served until it has ended; with a
  // time limit as well, the limit counts from then on.
  if (request.whileRunning) {
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    request.whileRunning(child, ended);
    if (ended >= 0) ::close(ended);
  }
  auto waited = waitForChild(child, request.timeLimit);
  if (!waited) return waited.failure();
  if (waited->timedOut && got != static_cast<ssize_t>(sizeof childReport)) return kTimedOutStatus;
  int status = waited->status;
  if (got == static_cast<ssize_t>(sizeof childReport)) {
    if (childReport.stage == static_cast<int>(ChildStage::WorkingDirectory)) return DosError::PathNotFound;
    if (childReport.stage == static_cast<int>(ChildStage::Confine)) return DosError::AccessDenied;
    return failureFromErrno(childReport.error);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace talvo::platform
