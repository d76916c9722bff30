#include "platform/confined_launcher.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_wait.h"
#include "platform/confinement.h"
#include "platform/descriptor_messages.h"
#include "platform/dos_errors.h"
#include "platform/unique_fd.h"

namespace talvo::platform {

namespace {

constexpr std::size_t kLargestLaunch = 512 * 1024;

// What this process knows of the launcher: its end of the connection (in
// the server and in each command child) and, in the server, its process.
struct Launcher {
  int connection = -1;
  int launcherEnd = -1;  // in the server, until the launcher is started
  pid_t process = -1;
  std::vector<sock_filter> filter;  // the filter that the launcher has loaded
};

Launcher& launcher() {
  static Launcher state;
  return state;
}

// A start as the launcher receives it. The descriptors come in this order:
// the socket for the answers, the pipe on which the program's setup says
// what failed (it closes at execve), the standard three, then the ruleset
// and the screen's program side when the flags say so.
struct LaunchHeader {
  std::int32_t argumentCount;
  std::int32_t environmentCount;
  std::int32_t processGroup;  // joined when there is no screen
  std::int32_t hasRuleset;
  std::int32_t terminal;
  std::int32_t onTerminal[3];
};

enum class LaunchStage : std::int32_t {
  Forked = 0,  // the answer to a start: the program's process is made
  WorkingDirectory = 1,
  Execute = 2,
  Confine = 3,
  Other = 4,
  Declined = 5,  // a launcher without the filter: nothing ran
};

// The launcher's answer to a start: forked (its process descriptor comes
// with it), or why not and its errno; and, on the report pipe, the stage
// of the program's setup that failed.
struct LaunchAnswer {
  std::int32_t stage;
  std::int32_t error;
  std::int32_t pid;
};

struct LaunchEnd {
  std::int32_t status;  // as waitpid gives it
};

template <typename T>
std::span<const char> bytesOf(const T& value) {
  return std::span(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
std::span<char> bytesOf(T& value) {
  return std::span(reinterpret_cast<char*>(&value), sizeof value);
}

struct Launch {
  LaunchHeader header{};
  std::string workingDirectory;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

std::optional<Launch> parseLaunch(std::string_view bytes) {
  Launch launch;
  if (bytes.size() < sizeof(LaunchHeader)) return std::nullopt;
  std::memcpy(&launch.header, bytes.data(), sizeof(LaunchHeader));
  bytes.remove_prefix(sizeof(LaunchHeader));
  auto next = [&bytes]() -> std::optional<std::string> {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string text(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    return text;
  };
  const LaunchHeader& h = launch.header;
  if (h.argumentCount < 1 || h.environmentCount < 0) return std::nullopt;
  auto directory = next();
  auto program = next();
  if (!directory || !program) return std::nullopt;
  launch.workingDirectory = std::move(*directory);
  launch.program = std::move(*program);
  for (std::int32_t i = 0; i < h.argumentCount; ++i) {
    auto argument = next();
    if (!argument) return std::nullopt;
    launch.arguments.push_back(std::move(*argument));
  }
  for (std::int32_t i = 0; i < h.environmentCount; ++i) {
    auto entry = next();
    if (!entry) return std::nullopt;
    launch.environment.push_back(std::move(*entry));
  }
  if (!bytes.empty()) return std::nullopt;
  return launch;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// In the launched child, between fork and execve: async-signal-safe calls
// only. The descriptors received all lie above the standard three.
[[noreturn]] void runLaunched(const Launch& launch, std::span<const UniqueFd> fds, char** argv, char** envp,
                              int reportFd) {
  auto fail = [reportFd](LaunchStage stage) {
    LaunchAnswer report{static_cast<std::int32_t>(stage), errno, 0};
    [[maybe_unused]] ssize_t ignored = ::write(reportFd, &report, sizeof report);
    ::_exit(127);
  };
  const LaunchHeader& h = launch.header;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &defaults, nullptr);
  std::size_t next = 5;
  const int ruleset = h.hasRuleset ? fds[next++].get() : -1;
  const int terminal = h.terminal ? fds[next++].get() : -1;
  if (terminal >= 0) {
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
  } else {
    ::setpgid(0, static_cast<pid_t>(h.processGroup));
  }
  for (int handle = 0; handle < 3; ++handle) {
    int from = terminal >= 0 && h.onTerminal[handle] ? terminal : fds[static_cast<std::size_t>(handle) + 2].get();
    if (::dup2(from, handle) < 0) fail(LaunchStage::Other);
  }
  if (::chdir(launch.workingDirectory.c_str()) != 0) fail(LaunchStage::WorkingDirectory);
  if (int error = enterRuleset(ruleset); error != 0) {
    errno = error;
    fail(LaunchStage::Confine);
  }
  ::execve(launch.program.c_str(), argv, envp);
  fail(LaunchStage::Execute);
  ::_exit(127);
}

// A program the launcher started, until it ends.
struct Running {
  pid_t pid;
  UniqueFd processFd;
  UniqueFd answers;
};

void refuseLaunch(int answers, LaunchStage stage, int error) {
  LaunchAnswer refused{static_cast<std::int32_t>(stage), error, 0};
  sendMessage(answers, bytesOf(refused), {});
}

// Forks the start and answers at once with its process; the program's own
// setup tells the starter on the report pipe whether it reached execve. A
// program that runs is watched until it ends.
void launch(std::string_view bytes, std::vector<UniqueFd>& fds, std::vector<Running>& running, bool filtered) {
  if (fds.empty()) return;
  const int answers = fds.front().get();
  if (!filtered) {
    refuseLaunch(answers, LaunchStage::Declined, EPERM);
    return;
  }
  auto parsed = parseLaunch(bytes);
  const std::size_t expected = parsed ? 5u + (parsed->header.hasRuleset != 0) + (parsed->header.terminal != 0) : 0;
  if (!parsed || fds.size() != expected) {
    refuseLaunch(answers, LaunchStage::Declined, EINVAL);
    return;
  }
  auto argv = pointersTo(parsed->arguments);
  auto envp = pointersTo(parsed->environment);
  pid_t child = ::fork();
  if (child == 0) runLaunched(*parsed, fds, argv.data(), envp.data(), fds[1].get());
  if (child < 0) {
    refuseLaunch(answers, LaunchStage::Declined, errno);
    return;
  }
  // Only the program holds the report pipe now: it closes at its execve.
  fds[1].reset();
  UniqueFd processFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  LaunchAnswer answer{static_cast<std::int32_t>(LaunchStage::Forked), 0, static_cast<std::int32_t>(child)};
  if (!processFd) answer = LaunchAnswer{static_cast<std::int32_t>(LaunchStage::Other), errno, 0};
  std::vector<int> passed;
  if (processFd) passed.push_back(processFd.get());
  if (processFd && sendMessage(answers, bytesOf(answer), passed)) {
    running.push_back(Running{child, std::move(processFd), std::move(fds.front())});
    return;
  }
  // Nobody can wait for it: a program that runs anyway ends here.
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!processFd) sendMessage(answers, bytesOf(answer), {});
}

void answerEnd(Running& program) {
  int status = 0;
  while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
  }
  LaunchEnd end{status};
  sendMessage(program.answers.get(), bytesOf(end), {});
}

// The launcher's life: serves starts until the server and its commands have
// ended. One that could not load the filter declines every start.
[[noreturn]] void serveLaunches(int connection, bool filtered) {
  std::vector<char> buffer(kLargestLaunch);
  std::vector<Running> running;
  for (;;) {
    std::vector<pollfd> watch{{connection, POLLIN, 0}};
    for (const Running& program : running) watch.push_back({program.processFd.get(), POLLIN, 0});
    if (::poll(watch.data(), watch.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    for (std::size_t i = running.size(); i-- > 0;) {
      if (watch[i + 1].revents == 0) continue;
      answerEnd(running[i]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (watch[0].revents == 0) continue;
    std::vector<UniqueFd> fds;
    ssize_t got = receiveMessage(connection, buffer, fds);
    if (got == 0) ::_exit(0);  // the server and its commands have ended
    if (got < 0) {
      if (!fds.empty()) refuseLaunch(fds.front().get(), LaunchStage::Declined, EINVAL);
      continue;
    }
    launch(std::string_view(buffer.data(), static_cast<std::size_t>(got)), fds, running, filtered);
  }
}

using Clock = std::chrono::steady_clock;

// Whether the program has ended by the deadline.
bool endsBy(int processFd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd watch{processFd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the end answer tells
    if (left.count() == 0) return false;
  }
}

void signalProcess(int processFd, int signal) { ::syscall(SYS_pidfd_send_signal, processFd, signal, nullptr, 0); }

Result<int> setupFailure(const LaunchAnswer& answer) {
  if (answer.stage == static_cast<std::int32_t>(LaunchStage::WorkingDirectory)) return DosError::PathNotFound;
  if (answer.stage == static_cast<std::int32_t>(LaunchStage::Confine)) return DosError::AccessDenied;
  return failureFromErrno(answer.error);
}

}  // namespace

void openConfinedLauncher() {
  Launcher& state = launcher();
  std::span<const sock_filter> filter = preparedSocketFilterProgram();
  if (state.connection >= 0 || filter.empty()) return;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  int buffer = static_cast<int>(kLargestLaunch + 4096);
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  state.connection = ends[0];
  state.launcherEnd = ends[1];
  state.filter.assign(filter.begin(), filter.end());
}

void startConfinedLauncher() {
  Launcher& state = launcher();
  if (state.launcherEnd < 0) return;
  UniqueFd theirs(state.launcherEnd);
  state.launcherEnd = -1;
  const pid_t server = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return;  // the starts sent find the connection closed, and go on without
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != server) ::_exit(0);
    const int connection = theirs.get();
    // Nothing of the server's but the standard handles (the null device).
    ::close_range(3, static_cast<unsigned>(connection) - 1, 0);
    ::close_range(static_cast<unsigned>(connection) + 1, ~0u, 0);
    sock_fprog program{static_cast<unsigned short>(state.filter.size()), state.filter.data()};
    bool filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    serveLaunches(connection, filtered);
  }
  state.process = child;
}

void stopConfinedLauncher() {
  Launcher& state = launcher();
  for (int* fd : {&state.connection, &state.launcherEnd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (state.process > 0) {
    ::kill(state.process, SIGKILL);
    while (::waitpid(state.process, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  state.process = -1;
}

int keepConfinedLauncherFrom(int lowest) {
  Launcher& state = launcher();
  // The launcher is the server's child, not the command's, and its end of
  // the connection is the launcher's alone.
  state.process = -1;
  if (state.launcherEnd >= 0) ::close(state.launcherEnd);
  state.launcherEnd = -1;
  if (state.connection < 0) return -1;
  int moved = ::fcntl(state.connection, F_DUPFD_CLOEXEC, lowest);
  ::close(state.connection);
  state.connection = moved;
  return moved;
}

bool startThroughLauncher(const StartRequest& request, Result<int>& outcome) {
  Launcher& state = launcher();
  if (state.connection < 0 || !request.confinement || request.inheritedFd >= 0 ||
      !request.confinement->loads(state.filter))
    return false;

  LaunchHeader header{};
  header.argumentCount = static_cast<std::int32_t>(request.arguments.size());
  header.environmentCount = static_cast<std::int32_t>(request.environment.size());
  header.processGroup = static_cast<std::int32_t>(::getpgrp());
  const int ruleset = request.confinement->rulesetFd();
  header.hasRuleset = ruleset >= 0 ? 1 : 0;
  header.terminal = request.terminalFd >= 0 ? 1 : 0;
  for (std::size_t handle = 0; handle < 3; ++handle) header.onTerminal[handle] = request.onTerminal[handle] ? 1 : 0;
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message.append(request.workingDirectory).push_back('\0');
  message.append(request.program).push_back('\0');
  for (const auto& argument : request.arguments) message.append(argument).push_back('\0');
  for (const auto& entry : request.environment) message.append(entry).push_back('\0');
  if (message.size() > kLargestLaunch || request.arguments.empty()) return false;

  // The answers come on a connection of this start's own, and what failed
  // in the program's setup on a pipe that closes at its execve.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd answers(ends[0]);
  UniqueFd theirs(ends[1]);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  UniqueFd reportRead(pipe[0]);
  UniqueFd reportWrite(pipe[1]);
  std::vector<int> fds{theirs.get(), reportWrite.get(), STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  if (ruleset >= 0) fds.push_back(ruleset);
  if (request.terminalFd >= 0) fds.push_back(request.terminalFd);
  if (!sendMessage(state.connection, message, fds)) return false;
  theirs.reset();
  reportWrite.reset();

  // The program's setup is waited for first: by then the launcher's answer
  // has come, and this process wakes once, not twice.
  LaunchAnswer setup{};
  ssize_t setupGot;
  do {
    setupGot = ::read(reportRead.get(), &setup, sizeof setup);
  } while (setupGot < 0 && errno == EINTR);
  LaunchAnswer answer{};
  std::vector<UniqueFd> received;
  ssize_t got = receiveMessage(answers.get(), bytesOf(answer), received);
  if (got == static_cast<ssize_t>(sizeof answer) && answer.stage == static_cast<std::int32_t>(LaunchStage::Declined))
    return false;  // nothing ran: the start is made here
  // From here on the start is the launcher's: it is never made a second time.
  if (got != static_cast<ssize_t>(sizeof answer)) {
    outcome = failureFromErrno(ECHILD);
    return true;
  }
  if (answer.stage != static_cast<std::int32_t>(LaunchStage::Forked) || received.empty()) {
    outcome = failureFromErrno(answer.error);
    return true;
  }
  if (setupGot == static_cast<ssize_t>(sizeof setup)) {
    outcome = setupFailure(setup);
    return true;
  }
  const int processFd = received.front().get();
  // A program on a screen of its own is served until it has ended; with a
  // time limit as well, the limit counts from then on.
  if (request.whileRunning) request.whileRunning(static_cast<pid_t>(answer.pid), processFd);
  bool timedOut = false;
  if (request.timeLimit && !endsBy(processFd, Clock::now() + *request.timeLimit)) {
    timedOut = true;
    signalProcess(processFd, SIGTERM);
    if (!endsBy(processFd, Clock::now() + kStopGrace)) signalProcess(processFd, SIGKILL);
  }
  // The end is seen here when the launcher sees it, so that its answer is
  // taken without a second wait.
  while (!endsBy(processFd, Clock::now() + std::chrono::hours(1))) {
  }
  LaunchEnd end{};
  std::vector<UniqueFd> none;
  got = receiveMessage(answers.get(), bytesOf(end), none);
  if (got != static_cast<ssize_t>(sizeof end)) {
    outcome = failureFromErrno(ECHILD);
    return true;
  }
  if (timedOut) {
    outcome = kTimedOutStatus;
  } else {
    outcome = WIFSIGNALED(end.status) ? 128 + WTERMSIG(end.status) : WEXITSTATUS(end.status);
  }
  return true;
}

}  // namespace talvo::platform
