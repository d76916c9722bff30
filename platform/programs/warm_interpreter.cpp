// WarmInterpreter: requests and their descriptors over a Unix socket, each
// served in a fresh child forked from the server and set up as the start asks.
#include "platform/programs/warm_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/files/directory_index.h"
#include "platform/files/dos_errors.h"
#include "platform/host/environment.h"
#include "platform/programs/confinement.h"

extern char** environ;

namespace talvo::platform {

namespace {

// The variable that tells a started interpreter it is a server, and the
// number of its end of the connection.
constexpr std::string_view kServerVariable = "TALVO_WARM_SERVER";
constexpr std::size_t kLargestRequest = 512 * 1024;
constexpr std::size_t kMostDescriptors = 5;  // the standard three, the state, the terminal

struct RequestHeader {
  std::int32_t argumentCount;
  std::int32_t environmentCount;
  std::int32_t stateFd;       // the number it has in the program, -1: none
  std::int32_t processGroup;  // joined when there is no terminal
  std::int32_t terminal;      // 1: the last descriptor is the screen's program side
  std::int32_t onTerminal[3];
  std::int32_t wantsStart;  // 1: the starter serves the command while it runs
};

// Waiting and Closed never go to the starter: a child made before its
// request is Waiting until the request has come (then Ready), and Closed
// when the starter ended instead.
enum class SetupStage : std::int32_t { Ready = 0, WorkingDirectory = 1, Other = 2, Waiting = 3, Closed = 4 };

// An answer to a request. A request ends with one that says Ended (the
// status as waitpid gives it) or Failed (what failed before the command
// ran). One that wants the start is first told Started by the child
// itself, once it is set up, with its process descriptor.
struct Answer {
  enum class Kind : std::int32_t { Started = 1, Ended = 2, Failed = 3 };
  Kind kind;
  std::int32_t pid;     // Started
  std::int32_t status;  // Ended
  SetupStage stage;     // Failed
  std::int32_t error;   // Failed
};

constexpr std::int32_t kHello = 0x5441574d;

// How long a server may take to end once its connection has closed.
constexpr int kServerEndMilliseconds = 1000;

// Where a child says whether its request came, and, when its setup failed,
// what failed before it ended, for the server to read once it has reaped
// it: a page shared by the server and its children. Only a failed child
// writes a stage after Ready, so a command that ends with any status of its
// own is told apart from a setup that did not finish.
struct SetupReport {
  SetupStage stage;
  std::int32_t error;
};
SetupReport* setupReport = nullptr;

bool sendMessage(int socket, std::span<const char> bytes, std::span<const int> fds) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(bytes.size());
}

// Receives one message and the descriptors that came with it (close-on-exec).
// The size received, 0 at the end of the connection, -1 on an error.
ssize_t receiveMessage(int socket, std::span<char> into, std::vector<posix::UniqueFd>& fds) {
  iovec part{into.data(), into.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  if (got > 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return -1;
  return got;
}

// Where a command's child leaves the directory listings it made, for the
// server to take before it forks the next child: a shared anonymous
// mapping, made once by the server and inherited by each child, and gone
// from any program a child starts (no descriptor, nothing that survives an
// exec). It holds the size of the bytes that follow (0: none) and the bytes.
// The child writes its listings and then their size; the server reads them
// only once the child has been reaped, so it never reads a half.
constexpr std::size_t kMailboxSize = 64 * 1024 * 1024;
constexpr std::size_t kMailboxCapacity = kMailboxSize - sizeof(std::uint64_t);

char* mailbox = nullptr;
pid_t mailboxWriter = 0;

void leaveReadings() {
  if (!mailbox || ::getpid() != mailboxWriter) return;
  std::string readings = DirectoryIndex::ofProcess().ownReadings();
  if (readings.empty() || readings.size() > kMailboxCapacity) return;
  std::memcpy(mailbox + sizeof(std::uint64_t), readings.data(), readings.size());
  // The size only after the bytes, even for a signal that ends the child
  // in between.
  std::atomic_signal_fence(std::memory_order_release);
  const std::uint64_t size = readings.size();
  std::memcpy(mailbox, &size, sizeof size);
}

// In the server, after a child has ended: what it listed, for every later
// child to inherit.
void takeReadings() {
  if (!mailbox) return;
  std::uint64_t size = 0;
  std::memcpy(&size, mailbox, sizeof size);
  if (size == 0) return;
  if (size <= kMailboxCapacity)
    (void)DirectoryIndex::ofProcess().takeReadings(
        std::string_view(mailbox + sizeof(std::uint64_t), static_cast<std::size_t>(size)));
  size = 0;
  std::memcpy(mailbox, &size, sizeof size);
}

// The confinement setting that an environment names, as the interpreter
// reads it.
std::optional<std::string> confinementOf(std::span<const std::string> environment) {
  auto value = variableValue(environment, kConfinementVariable, NameCase::Exact);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

WarmInterpreter::WarmInterpreter(posix::UniqueFd connection, pid_t server, const struct stat& image,
                                 std::optional<std::string> confinement)
    : connection_(std::move(connection)),
      server_(server),
      device_(image.st_dev),
      inode_(image.st_ino),
      changed_(image.st_ctim),
      confinement_(std::move(confinement)) {}

WarmInterpreter::~WarmInterpreter() {
  // The server ends when its connection closes, once it has reaped the
  // child that waited for the next request, so that no process of the run
  // is left to whoever takes in orphans (in a container, a service that
  // never reaps them); one that has not ended within a second (a command
  // still runs) is killed. It is reaped here, so that a starter that lives
  // on leaves no zombie either.
  connection_.reset();
  if (server_ <= 0) return;
  posix::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, server_, 0)));
  pollfd watch{ended.get(), POLLIN, 0};
  int ready = -1;
  if (ended) {
    do {
      ready = ::poll(&watch, 1, kServerEndMilliseconds);
    } while (ready < 0 && errno == EINTR);
  }
  if (ready != 1) ::kill(server_, SIGKILL);
  while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<WarmInterpreter> WarmInterpreter::start(const std::string& program,
                                                        const std::vector<std::string>& environment,
                                                        const struct stat& image) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  posix::UniqueFd mine(ends[0]);
  posix::UniqueFd theirs(ends[1]);
  int buffer = static_cast<int>(kLargestRequest + 4096);
  ::setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(theirs.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

  std::vector<std::string> arguments{program};
  std::vector<std::string> serverEnvironment = environment;
  serverEnvironment.push_back(std::string(kServerVariable) + "=" + std::to_string(theirs.get()));
  auto argv = pointersTo(arguments);
  auto envp = pointersTo(serverEnvironment);
  const pid_t starter = ::getpid();

  pid_t server = ::fork();
  if (server < 0) return nullptr;
  if (server == 0) {
    // Async-signal-safe calls only, up to execve.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != starter) ::_exit(127);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &defaults, nullptr);
    ::fcntl(theirs.get(), F_SETFD, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  theirs.reset();
  std::unique_ptr<WarmInterpreter> warm(
      new WarmInterpreter(std::move(mine), server, image, confinementOf(environment)));
  // A server that cannot serve ends without its greeting.
  std::int32_t hello = 0;
  std::vector<posix::UniqueFd> none;
  ssize_t got = receiveMessage(warm->connection_.get(), std::span(reinterpret_cast<char*>(&hello), sizeof hello), none);
  if (got != static_cast<ssize_t>(sizeof hello) || hello != kHello) return nullptr;
  return warm;
}

bool WarmInterpreter::serves(const struct stat& image) const {
  return !broken_ && image.st_dev == device_ && image.st_ino == inode_ && image.st_ctim.tv_sec == changed_.tv_sec &&
         image.st_ctim.tv_nsec == changed_.tv_nsec;
}

bool WarmInterpreter::startAndWait(const StartRequest& request, Result<int>& outcome) {
  if (broken_ || request.timeLimit || request.confinement) return false;
  if (confinementOf(request.environment) != confinement_) return false;

  RequestHeader header{};
  header.wantsStart = request.whileRunning ? 1 : 0;
  header.argumentCount = static_cast<std::int32_t>(request.arguments.size());
  header.environmentCount = static_cast<std::int32_t>(request.environment.size());
  header.stateFd = request.inheritedFd;
  header.processGroup = static_cast<std::int32_t>(::getpgrp());
  header.terminal = request.terminalFd >= 0 ? 1 : 0;
  for (std::size_t handle = 0; handle < 3; ++handle) header.onTerminal[handle] = request.onTerminal[handle] ? 1 : 0;
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message.append(request.workingDirectory).push_back('\0');
  for (const auto& argument : request.arguments) message.append(argument).push_back('\0');
  for (const auto& entry : request.environment) message.append(entry).push_back('\0');
  if (message.size() > kLargestRequest) return false;

  std::vector<int> fds{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  if (request.inheritedFd >= 0) fds.push_back(request.inheritedFd);
  if (request.terminalFd >= 0) fds.push_back(request.terminalFd);
  if (!sendMessage(connection_.get(), message, fds)) {
    broken_ = true;
    return false;
  }

  // From here on the start is the server's: it is never made a second time.
  for (;;) {
    Answer answer{};
    std::vector<posix::UniqueFd> received;
    ssize_t got =
        receiveMessage(connection_.get(), std::span(reinterpret_cast<char*>(&answer), sizeof answer), received);
    if (got != static_cast<ssize_t>(sizeof answer)) {
      broken_ = true;
      outcome = failureFromErrno(ECHILD);
      return true;
    }
    switch (answer.kind) {
      case Answer::Kind::Started: {
        const int ended = received.empty() ? -1 : received.front().get();
        if (request.whileRunning) request.whileRunning(static_cast<pid_t>(answer.pid), ended);
        continue;
      }
      case Answer::Kind::Failed:
        outcome = answer.stage == SetupStage::WorkingDirectory ? Result<int>(DosError::PathNotFound)
                                                               : Result<int>(failureFromErrno(answer.error));
        return true;
      case Answer::Kind::Ended:
        outcome = WIFSIGNALED(answer.status) ? 128 + WTERMSIG(answer.status) : WEXITSTATUS(answer.status);
        return true;
    }
    broken_ = true;
    outcome = failureFromErrno(ECHILD);
    return true;
  }
}

namespace {

struct ParsedRequest {
  RequestHeader header{};
  std::string workingDirectory;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

std::optional<ParsedRequest> parseRequest(std::string_view bytes) {
  ParsedRequest parsed;
  if (bytes.size() < sizeof(RequestHeader)) return std::nullopt;
  std::memcpy(&parsed.header, bytes.data(), sizeof(RequestHeader));
  bytes.remove_prefix(sizeof(RequestHeader));
  auto next = [&bytes]() -> std::optional<std::string> {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string text(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    return text;
  };
  const auto& h = parsed.header;
  if (h.argumentCount < 1 || h.environmentCount < 0) return std::nullopt;
  auto directory = next();
  if (!directory) return std::nullopt;
  parsed.workingDirectory = std::move(*directory);
  for (std::int32_t i = 0; i < h.argumentCount; ++i) {
    auto argument = next();
    if (!argument) return std::nullopt;
    parsed.arguments.push_back(std::move(*argument));
  }
  for (std::int32_t i = 0; i < h.environmentCount; ++i) {
    auto entry = next();
    if (!entry) return std::nullopt;
    parsed.environment.push_back(std::move(*entry));
  }
  if (!bytes.empty()) return std::nullopt;
  return parsed;
}

[[noreturn]] void reportAndEnd(SetupStage stage, int error) {
  *setupReport = SetupReport{stage, error};
  ::_exit(127);
}

bool sendAnswer(int connection, const Answer& answer, std::span<const int> fds = {}) {
  return sendMessage(connection, std::span(reinterpret_cast<const char*>(&answer), sizeof answer), fds);
}

// In the child: takes the descriptors, the session, the directory and the
// environment of the start, tells the starter it has started when it wants
// to know, and closes everything else of the server's.
void setUpChild(ParsedRequest& request, std::vector<posix::UniqueFd>& fds, int connection) {
  const RequestHeader& h = request.header;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &defaults, nullptr);

  // Every descriptor received first goes above the numbers it is to take.
  const int above = std::max(3, h.stateFd + 1);
  std::vector<int> moved;
  for (auto& fd : fds) {
    int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, above);
    if (high < 0) reportAndEnd(SetupStage::Other, errno);
    fd.reset();
    moved.push_back(high);
  }
  if (connection < above) {
    int high = ::fcntl(connection, F_DUPFD_CLOEXEC, above);
    if (high < 0) reportAndEnd(SetupStage::Other, errno);
    ::close(connection);
    connection = high;
  }

  std::size_t next = 3;
  int state = -1;
  int terminal = -1;
  if (h.stateFd >= 0) state = moved[next++];
  if (h.terminal) terminal = moved[next++];
  if (terminal >= 0) {
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
  } else {
    ::setpgid(0, static_cast<pid_t>(h.processGroup));
  }
  for (int handle = 0; handle < 3; ++handle) {
    int from = terminal >= 0 && h.onTerminal[handle] ? terminal : moved[static_cast<std::size_t>(handle)];
    if (::dup2(from, handle) < 0) reportAndEnd(SetupStage::Other, errno);
  }
  if (state >= 0 && ::dup2(state, h.stateFd) < 0) reportAndEnd(SetupStage::Other, errno);
  if (::chdir(request.workingDirectory.c_str()) != 0) reportAndEnd(SetupStage::WorkingDirectory, errno);

  if (h.wantsStart) {
    // Straight from here, since this process is what the starter waits for.
    posix::UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    std::vector<int> passed;
    if (self) passed.push_back(self.get());
    Answer started{Answer::Kind::Started, static_cast<std::int32_t>(::getpid()), 0, SetupStage::Ready, 0};
    if (!sendAnswer(connection, started, passed)) reportAndEnd(SetupStage::Other, EPIPE);
  }
  // Nothing of the server's stays open: only the standard handles and the
  // state descriptor, as a new program would have them.
  if (h.stateFd > 3) ::close_range(3, static_cast<unsigned>(h.stateFd) - 1, 0);
  ::close_range(static_cast<unsigned>(std::max(3, h.stateFd + 1)), ~0u, 0);
}

// fork, with the child started on the CPU that this process runs on, whose
// caches hold what the child reads first (the server's memory, the request
// that wakes it there), instead of the idle CPU where the scheduler puts a
// new process; from its first instruction on, the child may run wherever
// this process may, and so may this process.
pid_t forkHere() {
  cpu_set_t allowed, here;
  const int cpu = ::sched_getcpu();
  CPU_ZERO(&here);
  if (cpu >= 0) CPU_SET(cpu, &here);
  const bool pinned = cpu >= 0 && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
                      ::sched_setaffinity(0, sizeof here, &here) == 0;
  const pid_t child = ::fork();
  const int forkError = errno;
  if (pinned) ::sched_setaffinity(0, sizeof allowed, &allowed);
  errno = forkError;
  return child;
}

// Static and never cleared: only the pages a request fills are ever
// touched, so that each fork copies, and each child frees, none of the rest.
std::array<char, kLargestRequest> requestBuffer;

// In a child made before its request: dies with the server until the
// request has come, takes it from the connection and sets up as it asks.
// A request that cannot be taken ends the child with what went wrong in
// the shared report.
WarmCommand takeRequest(int connection, pid_t server) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(0);
  std::vector<posix::UniqueFd> fds;
  ssize_t got = receiveMessage(connection, requestBuffer, fds);
  if (got <= 0) reportAndEnd(SetupStage::Closed, 0);  // the starter has ended
  setupReport->stage = SetupStage::Ready;
  // From here on the command lives on without the server, as one started
  // on its own would.
  ::prctl(PR_SET_PDEATHSIG, 0);
  auto request = parseRequest(std::string_view(requestBuffer.data(), static_cast<std::size_t>(got)));
  const std::size_t expected = 3 + (request && request->header.stateFd >= 0) + (request && request->header.terminal);
  if (!request || fds.size() != expected) reportAndEnd(SetupStage::Other, EINVAL);

  setUpChild(*request, fds, connection);
  mailboxWriter = ::getpid();
  // The index first, so that it is still there when leaveReadings runs
  // at the end (the later registered runs first).
  (void)DirectoryIndex::ofProcess();
  std::atexit(leaveReadings);
  WarmCommand command;
  command.arguments = std::move(request->arguments);
  command.pointers = pointersTo(command.arguments);
  // The environment of this start, for good: the child never returns here.
  static std::vector<std::string> environment;
  static std::vector<char*> entries;
  environment = std::move(request->environment);
  entries = pointersTo(environment);
  environ = entries.data();
  return command;
}

}  // namespace

std::optional<WarmCommand> serveWarmCommands() {
  const char* value = std::getenv(std::string(kServerVariable).c_str());
  if (!value) return std::nullopt;
  std::string_view text(value);
  int connection = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), connection);
  ::unsetenv(std::string(kServerVariable).c_str());
  int type = 0;
  socklen_t length = sizeof type;
  if (error != std::errc() || end != text.data() + text.size() || connection < 3 ||
      ::getsockopt(connection, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return std::nullopt;
  ::fcntl(connection, F_SETFD, FD_CLOEXEC);

  // Out of the starter's process group, so that a signal to the group (a
  // Ctrl-C) reaches the command that runs, not the server.
  ::setpgid(0, 0);
  // The server holds nothing of the starter's: its standard handles go to
  // the null device, and each command gets the starter's own.
  if (int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int handle = 0; handle < 3; ++handle) ::dup2(null, handle);
    ::close(null);
  }
  ::close_range(3, static_cast<unsigned>(connection) - 1, 0);
  ::close_range(static_cast<unsigned>(connection) + 1, ~0u, 0);
  // What every command's host program starts would build anew is built
  // once here, for every child to inherit. When this environment confines
  // host programs, every program that a command starts gets the socket
  // filter: the server puts it on itself, once, and the programs inherit it
  // (a start whose environment sets the confinement otherwise is not served
  // here).
  prepareSocketFilter();
  std::vector<std::string> ownEnvironment;
  for (char** entry = environ; entry && *entry; ++entry) ownEnvironment.emplace_back(*entry);
  const auto ownConfinement = confinementOf(ownEnvironment);
  if (auto setting =
          confinementSetting(ownConfinement ? std::optional<std::string_view>(*ownConfinement) : std::nullopt);
      setting && *setting != ConfinementSetting::Off)
    (void)applySocketFilterToThisProcess();
  if (void* shared =
          ::mmap(nullptr, kMailboxSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      shared != MAP_FAILED)
    mailbox = static_cast<char*>(shared);
  // A server that could not tell a failed setup from a command's status does
  // not serve: without its greeting the starter starts each command itself.
  void* page = ::mmap(nullptr, sizeof(SetupReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) ::_exit(0);
  setupReport = static_cast<SetupReport*>(page);

  std::int32_t hello = kHello;
  if (!sendMessage(connection, std::span(reinterpret_cast<const char*>(&hello), sizeof hello), {})) ::_exit(0);

  const pid_t server = ::getpid();
  for (;;) {
    // Each command's child is made before its request comes, while the
    // starter still reads the last answer: the request then goes straight
    // to the child, which takes it from the connection itself.
    *setupReport = SetupReport{SetupStage::Waiting, 0};
    pid_t child = forkHere();
    if (child == 0) return takeRequest(connection, server);
    if (child < 0) {
      // Without a child the request is answered here: nothing ran.
      const int forkError = errno;
      std::vector<posix::UniqueFd> fds;
      if (receiveMessage(connection, requestBuffer, fds) <= 0) ::_exit(0);  // the starter has ended
      if (!sendAnswer(connection, Answer{Answer::Kind::Failed, 0, 0, SetupStage::Other, forkError})) ::_exit(0);
      continue;
    }
    // The child's own end is all there is to wait for: a failed setup ends
    // it too, and leaves what failed in the shared report.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const SetupReport report = *setupReport;
    // The starter has ended; or the child ended before it could say whether
    // it took a request (killed from outside), and the connection can no
    // longer be told apart: the server ends, and the starter, seeing it
    // end, starts its commands itself.
    if (report.stage == SetupStage::Closed || report.stage == SetupStage::Waiting) ::_exit(0);
    Answer end = report.stage == SetupStage::Ready ? Answer{Answer::Kind::Ended, 0, status, SetupStage::Ready, 0}
                                                   : Answer{Answer::Kind::Failed, 0, 0, report.stage, report.error};
    if (!sendAnswer(connection, end)) ::_exit(0);
    takeReadings();
  }
}

}  // namespace talvo::platform
