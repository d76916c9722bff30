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
  pid_t process = -1;
  std::vector<sock_filter> filter;  // the filter that the launcher has loaded
};

Launcher& launcher() {
  static Launcher state;
  return state;
}

// A start as the launcher receives it. The descriptors come in this order:
// the socket for the answers, the standard three, then the ruleset and the
// screen's program side when the flags say so.
struct LaunchHeader {
  std::int32_t argumentCount;
  std::int32_t environmentCount;
  std::int32_t processGroup;  // joined when there is no screen
  std::int32_t hasRuleset;
  std::int32_t terminal;
  std::int32_t onTerminal[3];
};

enum class LaunchStage : std::int32_t { Started = 0, WorkingDirectory = 1, Execute = 2, Confine = 3, Other = 4 };

// The first answer: started (its process descriptor comes with it), or the
// stage that failed and its errno.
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
  std::size_t next = 4;
  const int ruleset = h.hasRuleset ? fds[next++].get() : -1;
  const int terminal = h.terminal ? fds[next++].get() : -1;
  if (terminal >= 0) {
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
  } else {
    ::setpgid(0, static_cast<pid_t>(h.processGroup));
  }
  for (int handle = 0; handle < 3; ++handle) {
    int from = terminal >= 0 && h.onTerminal[handle] ? terminal : fds[static_cast<std::size_t>(handle) + 1].get();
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

void refuseLaunch(int answers, int error) {
  LaunchAnswer refused{static_cast<std::int32_t>(LaunchStage::Other), error, 0};
  sendMessage(answers, bytesOf(refused), {});
}

// Forks the start and answers whether it ran; a program that runs is
// watched until it ends.
void launch(std::string_view bytes, std::vector<UniqueFd>& fds, std::vector<Running>& running) {
  if (fds.empty()) return;
  const int answers = fds.front().get();
  auto parsed = parseLaunch(bytes);
  const std::size_t expected = parsed ? 4u + (parsed->header.hasRuleset != 0) + (parsed->header.terminal != 0) : 0;
  if (!parsed || fds.size() != expected) {
    refuseLaunch(answers, EINVAL);
    return;
  }
  auto argv = pointersTo(parsed->arguments);
  auto envp = pointersTo(parsed->environment);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    refuseLaunch(answers, errno);
    return;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    runLaunched(*parsed, fds, argv.data(), envp.data(), report[1]);
  }
  int forkError = errno;
  ::close(report[1]);
  UniqueFd reportEnd(report[0]);
  if (child < 0) {
    refuseLaunch(answers, forkError);
    return;
  }
  LaunchAnswer answer{};
  ssize_t got;
  do {
    got = ::read(reportEnd.get(), &answer, sizeof answer);
  } while (got < 0 && errno == EINTR);
  UniqueFd processFd;
  if (got == 0) {
    processFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    answer = processFd ? LaunchAnswer{static_cast<std::int32_t>(LaunchStage::Started), 0, static_cast<std::int32_t>(child)}
                       : LaunchAnswer{static_cast<std::int32_t>(LaunchStage::Other), errno, 0};
  } else if (got != static_cast<ssize_t>(sizeof answer)) {
    answer = LaunchAnswer{static_cast<std::int32_t>(LaunchStage::Other), ECHILD, 0};
  }
  const bool started = answer.stage == static_cast<std::int32_t>(LaunchStage::Started);
  std::vector<int> passed;
  if (started) passed.push_back(processFd.get());
  bool told = sendMessage(answers, bytesOf(answer), passed);
  if (started && told) {
    running.push_back(Running{child, std::move(processFd), std::move(fds.front())});
    return;
  }
  // Nobody waits for it: a program that runs anyway ends here.
  if (started) ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void answerEnd(Running& program) {
  int status = 0;
  while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
  }
  LaunchEnd end{status};
  sendMessage(program.answers.get(), bytesOf(end), {});
}

// The launcher's life: serves starts until the server has ended.
[[noreturn]] void serveLaunches(int connection) {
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
      if (!fds.empty()) refuseLaunch(fds.front().get(), EINVAL);
      continue;
    }
    launch(std::string_view(buffer.data(), static_cast<std::size_t>(got)), fds, running);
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

Result<int> startFailure(const LaunchAnswer& answer) {
  if (answer.stage == static_cast<std::int32_t>(LaunchStage::WorkingDirectory)) return DosError::PathNotFound;
  if (answer.stage == static_cast<std::int32_t>(LaunchStage::Confine)) return DosError::AccessDenied;
  return failureFromErrno(answer.error);
}

}  // namespace

void startConfinedLauncher() {
  Launcher& state = launcher();
  std::span<const sock_filter> filter = preparedSocketFilterProgram();
  if (state.connection >= 0 || filter.empty()) return;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  int buffer = static_cast<int>(kLargestLaunch + 4096);
  ::setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(theirs.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Told over a pipe whether the filter is in place before any start is sent.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  UniqueFd readyRead(ready[0]);
  UniqueFd readyWrite(ready[1]);
  const pid_t server = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != server) ::_exit(0);
    mine.reset();
    readyRead.reset();
    sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
    std::int32_t loaded = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    [[maybe_unused]] ssize_t ignored = ::write(readyWrite.get(), &loaded, sizeof loaded);
    if (!loaded) ::_exit(0);
    const int connection = theirs.get();
    // Nothing of the server's but the standard handles (the null device).
    ::close_range(3, static_cast<unsigned>(connection) - 1, 0);
    ::close_range(static_cast<unsigned>(connection) + 1, ~0u, 0);
    serveLaunches(connection);
  }
  theirs.reset();
  readyWrite.reset();
  std::int32_t loaded = 0;
  ssize_t got;
  do {
    got = ::read(readyRead.get(), &loaded, sizeof loaded);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof loaded) || !loaded) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  state.connection = mine.release();
  state.process = child;
  state.filter.assign(filter.begin(), filter.end());
}

void stopConfinedLauncher() {
  Launcher& state = launcher();
  if (state.connection >= 0) ::close(state.connection);
  state.connection = -1;
  if (state.process > 0) {
    ::kill(state.process, SIGKILL);
    while (::waitpid(state.process, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  state.process = -1;
}

int keepConfinedLauncherFrom(int lowest) {
  Launcher& state = launcher();
  // The launcher is the server's child, not the command's.
  state.process = -1;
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

  // The answers come on a connection of this start's own.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd answers(ends[0]);
  UniqueFd theirs(ends[1]);
  std::vector<int> fds{theirs.get(), STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  if (ruleset >= 0) fds.push_back(ruleset);
  if (request.terminalFd >= 0) fds.push_back(request.terminalFd);
  if (!sendMessage(state.connection, message, fds)) return false;
  theirs.reset();

  // From here on the start is the launcher's: it is never made a second time.
  LaunchAnswer answer{};
  std::vector<UniqueFd> received;
  ssize_t got = receiveMessage(answers.get(), bytesOf(answer), received);
  if (got != static_cast<ssize_t>(sizeof answer)) {
    outcome = failureFromErrno(ECHILD);
    return true;
  }
  if (answer.stage != static_cast<std::int32_t>(LaunchStage::Started) || received.empty()) {
    outcome = startFailure(answer);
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
