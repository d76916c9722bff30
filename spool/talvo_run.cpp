// runTalvo: fork and execve with the drive's lock on a fixed descriptor,
// output into a temporary file, everything made before the fork.
#include "spool/talvo_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "posix/drive_lock.h"
#include "spool/spool_error.h"

extern char** environ;

namespace talvo::spool {
namespace {

bool replacedVariable(std::string_view entry) {
  for (std::string_view name : {std::string_view("TALVO_ROOT"), std::string_view("COMSPEC"), posix::kDriveLockVariable})
    if (entry.starts_with(name) && entry.substr(name.size()).starts_with('=')) return true;
  return false;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

TalvoRun runTalvo(const TalvoProgram& talvo, const DriveHold& drive, std::string_view uploadName) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::unique_ptr<FILE, decltype(&std::fclose)> capture(std::tmpfile(), std::fclose);
  if (!capture) throw SpoolError("cannot make a file for talvo's output: " + errnoText(errno));
  int captureFd = fileno(capture.get());
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) throw SpoolError("cannot open /dev/null: " + errnoText(errno));

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!replacedVariable(*entry)) environment.emplace_back(*entry);
  environment.push_back("TALVO_ROOT=" + drive.root().string());
  environment.push_back("COMSPEC=\\COMMAND.COM");
  environment.push_back(posix::handedDownLockEntry());
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = talvo.program.string();
  std::string name(uploadName);
  std::vector<char*> argv = {program.data(), name.data(), nullptr};
  std::string root = drive.root().string();
  int lockFd = drive.descriptor();

  pid_t pid = fork();
  if (pid < 0) {
    close(nullFd);
    throw SpoolError("cannot start talvo: " + errnoText(errno));
  }
  if (pid == 0) {
    // The daemon takes its stop signals through a descriptor, with them
    // blocked; talvo and the tools it starts (and timeout's signals to
    // them) must find them as a fresh process does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (talvo.detached) setsid();
    if (chdir(root.c_str()) != 0) _exit(126);
    // The standard streams first: the capture file may have the number the
    // lock goes to, and is no longer needed there once copied. The lock's
    // descriptor is never one of the three: the drive lock keeps it above.
    if (dup2(nullFd, 0) < 0 || dup2(captureFd, 1) < 0 || dup2(captureFd, 2) < 0) _exit(126);
    if (!posix::handDownDriveLock(lockFd)) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(nullFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw SpoolError("cannot wait for talvo: " + errnoText(errno));
  }
  TalvoRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = readAll(captureFd);
  if (run.status == 127) throw SpoolError("cannot start " + program);
  return run;
}

}  // namespace talvo::spool
