#include "platform/programs/process_start.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/caught_signals.h"
#include "platform/programs/confinement.h"
#include "posix/unique_fd.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {
namespace {

std::atomic<int> handlerRuns{0};
void countRun(int) { handlerRuns.fetch_add(1); }

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Starts of host programs straight through startAndWait, on real files.
class ProcessStarts : public ::testing::Test {
 protected:
  StartRequest shell(std::string script) {
    StartRequest request;
    request.program = "/bin/sh";
    request.arguments = {"sh", "-c", std::move(script)};
    request.environment = {"PATH=/usr/bin:/bin", "OUT=" + folder.root().string()};
    request.workingDirectory = folder.root().string();
    return request;
  }

  void writeFile(const std::string& name, std::string_view bytes, std::filesystem::perms perms) {
    folder.write(name, bytes);
    std::filesystem::permissions(folder.path(name), perms);
  }

  testkit::TempDrive folder;
};

TEST_F(ProcessStarts, EachFailedStageGivesItsError) {
  using std::filesystem::perms;
  writeFile("plain", "#!/bin/sh\nexit 0\n", perms::owner_read | perms::owner_write);
  writeFile("garbage", std::string("\x01\x02\x03\x04garbage", 11), perms::owner_all);
  std::filesystem::create_directory(folder.path("folder"));
  // A descriptor that is no Landlock ruleset: the kernel refuses to enter it.
  auto notARuleset = std::make_shared<posix::UniqueFd>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ProgramConfinement unenterable(notARuleset, {});

  struct Case {
    const char* name;
    std::string program;
    std::string workingDirectory;
    const ProgramConfinement* confinement;
    DosError error;
  };
  const std::string root = folder.root().string();
  const Case cases[] = {
      {"working directory missing", "/bin/true", root + "/gone", nullptr, DosError::PathNotFound},
      {"working directory a file", "/bin/true", root + "/plain", nullptr, DosError::PathNotFound},
      {"program missing", root + "/missing", root, nullptr, DosError::FileNotFound},
      {"program not executable", root + "/plain", root, nullptr, DosError::AccessDenied},
      {"program a folder", root + "/folder", root, nullptr, DosError::AccessDenied},
      {"program no image", root + "/garbage", root, nullptr, DosError::BadFormat},
      {"confinement cannot be entered", "/bin/true", root, &unenterable, DosError::AccessDenied},
  };
  const std::size_t descriptors = openDescriptors();
  for (const Case& c : cases) {
    StartRequest request;
    request.program = c.program;
    request.arguments = {c.program};
    request.workingDirectory = c.workingDirectory;
    request.confinement = c.confinement;
    for (bool limited : {false, true}) {
      if (limited) request.timeLimit = std::chrono::milliseconds(60'000);
      auto result = startAndWait(request);
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  // What the start took is given back, whatever the outcome.
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(*startAndWait(shell("exit 3")), 3);
}

TEST_F(ProcessStarts, ProgramGetsTheCallersMaskAndDefaultHandlers) {
  struct sigaction counting {};
  counting.sa_handler = countRun;
  ::sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(installSignalAction(SIGUSR1, counting, &previous), 0);
  sigset_t blocked, before;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &before), 0);
  handlerRuns = 0;

  // A signal caught here ends the program as its default says, and this
  // process's handler never runs for it; a signal blocked here stays
  // blocked in the program, and nothing else is.
  auto killed = startAndWait(shell("kill -USR1 $$"));
  StartRequest grep = shell("");
  grep.program = "/bin/grep";
  grep.arguments = {"grep", "-q", "SigBlk:.0000000000000800$", "/proc/self/status"};
  auto mask = startAndWait(grep);

  sigset_t after;
  ::sigprocmask(SIG_SETMASK, &before, &after);
  installSignalAction(SIGUSR1, previous);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, 128 + SIGUSR1);
  EXPECT_EQ(handlerRuns.load(), 0);
  // SIGUSR2 is signal 12: bit 11 of the mask, the lowest hex digits "800".
  ASSERT_TRUE(mask.ok());
  EXPECT_EQ(*mask, 0);
  // The caller's own mask is as it was during the starts.
  EXPECT_EQ(::sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(::sigismember(&after, SIGUSR1), 0);
  EXPECT_EQ(::sigismember(&after, SIGTERM), 0);
}

// A seccomp program that answers execve with SIGSYS and lets everything
// else through: the child then takes a signal between its start and the
// program, where a handler of this process must never run.
constexpr std::array<sock_filter, 4> kTrapExecve{{
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
}};

TEST_F(ProcessStarts, HandlersInstalledAfterAStartAreResetInTheChild) {
  // A start first, so that whatever a start sets up once is in place
  // before the handlers come.
  auto first = startAndWait(shell("exit 3"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 3);

  struct sigaction counting {};
  counting.sa_handler = countRun;
  ::sigemptyset(&counting.sa_mask);
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  ::sigemptyset(&ignoring.sa_mask);
  struct sigaction previousSys {};
  struct sigaction previousUsr2 {};
  ASSERT_EQ(installSignalAction(SIGSYS, counting, &previousSys), 0);
  // Caught once, ignored now: it stays ignored in the program.
  ASSERT_EQ(installSignalAction(SIGUSR2, counting, &previousUsr2), 0);
  ASSERT_EQ(installSignalAction(SIGUSR2, ignoring), 0);
  handlerRuns = 0;

  ProgramConfinement trapped(nullptr, kTrapExecve);
  StartRequest request = shell("exit 0");
  request.confinement = &trapped;
  auto ended = startAndWait(request);
  StartRequest grep = shell("");
  grep.program = "/bin/grep";
  // SIGUSR2 is signal 12: bit 11, the third hex digit from the right.
  grep.arguments = {"grep", "-q", "SigIgn:.*[89a-f]..$", "/proc/self/status"};
  auto ignored = startAndWait(grep);

  installSignalAction(SIGSYS, previousSys);
  installSignalAction(SIGUSR2, previousUsr2);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 128 + SIGSYS);
  EXPECT_EQ(handlerRuns.load(), 0);
  ASSERT_TRUE(ignored.ok());
  EXPECT_EQ(*ignored, 0);
}

}  // namespace
}  // namespace talvo::platform
