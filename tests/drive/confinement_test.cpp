// Host programs that batch files start run confined: they reach nothing
// outside the drive but the programs' own folders, and no TCP. Run with the
// built talvo-command on the default drive and real tools.

#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

const std::string kHelpers = std::filesystem::path(TALVO_NET_PROBE).parent_path().string();

// The Landlock ABI of the running kernel; 0 when it has none.
int landlockAbi() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// The host programs find the helper programs and the system's tools; the
// drive's ruleset lets them run the helpers.
void useHelpers(RealDrive& drive) { drive.setPath(kHelpers + ":/usr/bin:/bin"); }

// Runs the lines as a batch file through the interpreter, with these
// settings added to the environment and, when given, a launcher in front.
Ended runBatch(const RealDrive& drive, const std::vector<std::string>& lines,
               const std::vector<std::string>& settings = {}, const std::string& launcher = {}) {
  std::string batch = "@ECHO OFF\r\n";
  for (const auto& line : lines) batch += line + "\r\n";
  drive.write("t.bat", batch);
  auto environment = drive.environment();
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<std::string> argv{kTalvoCommand, "/C t"};
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  return runProgram(argv, environment, drive.root());
}

std::vector<std::string> entries(const testkit::TempDrive& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.root()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A listening socket of the test's own, closed at the end.
class Listener {
 public:
  Listener(int domain, const sockaddr* address, socklen_t size) : fd_(socket(domain, SOCK_STREAM, 0)) {
    if (fd_ < 0 || bind(fd_, address, size) != 0 || listen(fd_, 4) != 0) throw std::runtime_error("cannot listen");
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(Confinement, HostProgramsCannotCreateChangeOrDeleteOutsideTheDrive) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  testkit::TempDrive beside;  // a folder beside the drive
  const std::string folder = beside.root().string();
  struct Case {
    std::string line;
    int abi = 1;  // the Landlock ABI that refuses it
  };
  const std::vector<Case> cases = {
      {"touch " + folder + "/new.txt"},
      {"rm " + folder + "/keep.txt"},
      {"rm -r " + folder},
      {"mv " + folder + "/keep.txt " + folder + "/moved.txt"},
      {"mv " + folder + "/keep.txt inside.txt"},
      {"cp COMMENT.ASI " + folder + "/keep.txt"},
      {"env mkdir " + folder + "/made"},
      {"ln -s /etc " + folder + "/link"},
      {"truncate -s 0 " + folder + "/keep.txt", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (landlockAbi() < c.abi) continue;
    beside.write("keep.txt", "keep\n");
    RealDrive drive;
    useHelpers(drive);

    auto run = runBatch(drive, {c.line});

    EXPECT_TRUE(contains(run.output, "Permission denied")) << run.output;
    EXPECT_EQ(beside.read("keep.txt"), "keep\n");
    EXPECT_EQ(entries(beside), std::vector<std::string>{"keep.txt"});
  }
}

TEST(Confinement, HostProgramsReadAndWriteTheDriveButReadNothingElseOutsideTheProgramFolders) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  testkit::TempDrive beside;
  beside.write("secret.txt", "the secret\n");
  RealDrive drive;
  useHelpers(drive);
  drive.write("mine.txt", "my own\n");

  auto run = runBatch(drive, {"cat " + beside.path("secret.txt").string(), "cat MINE.TXT", "touch made.txt",
                              "mv made.txt moved.txt", "grep -c -x root:.* /etc/passwd"});

  EXPECT_TRUE(contains(run.output, "secret.txt: Permission denied")) << run.output;
  EXPECT_FALSE(contains(run.output, "the secret"));
  EXPECT_TRUE(contains(run.output, "my own\n")) << run.output;
  EXPECT_TRUE(drive.exists("moved.txt"));
  EXPECT_TRUE(contains(run.output, "1\n")) << run.output;
  // This kernel confines everything the ruleset says: no notice.
  if (landlockAbi() >= 6) {
    EXPECT_FALSE(contains(run.output, "talvo-command:")) << run.output;
  }
}

TEST(Confinement, HostProgramsCannotConnectOverTcpButReachAUnixSocketOfALocalDaemon) {
  if (landlockAbi() < 4) GTEST_SKIP() << "this kernel's Landlock has no network rules";
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Listener tcpListener(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
  socklen_t size = sizeof tcp;
  ASSERT_EQ(getsockname(tcpListener.fd(), reinterpret_cast<sockaddr*>(&tcp), &size), 0);
  const std::string port = std::to_string(ntohs(tcp.sin_port));

  // A daemon's socket named by a path outside the drive, as clamd's is.
  testkit::TempDrive daemonFolder;
  const std::string socketPath = daemonFolder.path("clamd.ctl").string();
  sockaddr_un named{};
  named.sun_family = AF_UNIX;
  std::strncpy(named.sun_path, socketPath.c_str(), sizeof named.sun_path - 1);
  Listener namedListener(AF_UNIX, reinterpret_cast<const sockaddr*>(&named), sizeof named);

  const std::string abstractName = "talvo-confinement-test-" + std::to_string(getpid());
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, abstractName.data(), abstractName.size());
  Listener abstractListener(AF_UNIX, reinterpret_cast<const sockaddr*>(&abstract),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size()));

  RealDrive drive;
  useHelpers(drive);
  const std::vector<std::string> probes = {"net-probe tcp " + port, "net-probe unix " + socketPath,
                                           "net-probe abstract " + abstractName};
  struct Case {
    std::vector<std::string> settings;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{}, std::string("not connected: Permission denied\nconnected\n") +
               (landlockAbi() >= 6 ? "not connected: Operation not permitted\n" : "connected\n")},
      // The probe itself reaches all three when nothing confines it.
      {{"TALVO_CONFINE=off"}, "connected\nconnected\nconnected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(runBatch(drive, probes, c.settings).output, c.output);
  }
}

TEST(Confinement, WithoutLandlockHostProgramsRunAfterOneNoticeUnlessConfinementIsRequired) {
  struct Case {
    std::vector<std::string> settings;
    bool started;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {{}, true, "talvo-command: host programs run unconfined: this kernel has no Landlock\r\n"},
      {{"TALVO_CONFINE=require"}, false,
       "talvo-command: host programs are not started (TALVO_CONFINE=require): this kernel has no Landlock\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    RealDrive drive;

    auto run = runBatch(drive, {"touch one.txt", "touch two.txt", "ECHO built-ins still work"}, c.settings,
                        TALVO_WITHOUT_LANDLOCK);

    EXPECT_EQ(occurrences(run.output, c.notice), 1u) << run.output;
    EXPECT_EQ(occurrences(run.output, "talvo-command:"), 1u) << run.output;
    EXPECT_EQ(drive.exists("one.txt"), c.started);
    EXPECT_EQ(drive.exists("two.txt"), c.started);
    EXPECT_EQ(occurrences(run.output, "Bad command or file name"), c.started ? 0u : 2u) << run.output;
    EXPECT_TRUE(contains(run.output, "built-ins still work\r\n"));
  }
}

TEST(Confinement, TheDrivesRulesetAndTheSettingWidenOrStopHostPrograms) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  testkit::TempDrive beside;
  const std::string folder = beside.root().string();
  const std::string shipped = RealDrive().read("confine.lst");
  const std::string nextLine = std::to_string(std::count(shipped.begin(), shipped.end(), '\n') + 1);
  struct Case {
    const char* what;
    std::optional<std::string> rules;  // std::nullopt: no ruleset file at all
    std::vector<std::string> settings;
    bool made;
    std::string output;  // a part of what the run says
  };
  const std::vector<Case> cases = {
      {"an operator's rule", shipped + "write " + folder + "\n", {}, true, ""},
      {"no ruleset file: the default rules", std::nullopt, {}, false, "Permission denied"},
      {"a rule the file cannot have", shipped + "frobnicate /x\n", {}, false,
       "talvo-command: host programs are not started: CONFINE.LST line " + nextLine +
           ": \"frobnicate\" is no rule (read, replace, write, connect or bind)\r\nBad command or file name"},
      {"a relative path", shipped + "write tmp\n", {}, false,
       "CONFINE.LST line " + nextLine + ": \"tmp\" is neither an absolute host path nor drive nor terminal"},
      {"no port", shipped + "connect 65536\n", {}, false, "CONFINE.LST line " + nextLine + ": \"65536\" is no TCP port"},
      {"confinement off", shipped, {"TALVO_CONFINE=off"}, true, ""},
      {"an unknown setting", shipped, {"TALVO_CONFINE=sometimes"}, false,
       "talvo-command: host programs are not started: TALVO_CONFINE=sometimes is no setting (require or off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(beside.path("new.txt"));
    RealDrive drive;
    if (c.rules) drive.write("confine.lst", *c.rules);
    else std::filesystem::remove(drive.path("confine.lst"));

    auto run = runBatch(drive, {"touch " + folder + "/new.txt"}, c.settings);

    EXPECT_EQ(beside.exists("new.txt"), c.made) << run.output;
    EXPECT_TRUE(contains(run.output, c.output)) << run.output;
  }
}

TEST(Confinement, DosProgramsOnTheDriveRunAsTheyAlwaysHave) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  testkit::TempDrive beside;
  RealDrive drive;
  drive.write("WRITER.COM", "#!/bin/sh\ntouch '" + beside.path("dos.txt").string() + "'\n");
  std::filesystem::permissions(drive.path("WRITER.COM"), std::filesystem::perms::owner_all);

  auto run = runBatch(drive, {"WRITER"});

  EXPECT_TRUE(beside.exists("dos.txt")) << run.output;
}

}  // namespace
}  // namespace talvo::drivetest
