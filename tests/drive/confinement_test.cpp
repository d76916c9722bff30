// Host programs that batch files start run confined: they reach nothing
// outside the drive but the programs' own folders, and no TCP. Run with the
// built talvo-command on the default drive and real tools.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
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
               const std::vector<std::string>& settings = {}, const std::vector<std::string>& launcher = {}) {
  std::string batch = "@ECHO OFF\r\n";
  for (const auto& line : lines) batch += line + "\r\n";
  drive.write("t.bat", batch);
  auto environment = drive.environment();
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<std::string> argv{kTalvoCommand, "/C t"};
  argv.insert(argv.begin(), launcher.begin(), launcher.end());
  return runProgram(argv, environment, drive.root());
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> entries(const testkit::TempDrive& folder) { return entries(folder.root()); }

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

// A UDP socket of the test's own on the loopback address, closed at the end.
class Datagrams {
 public:
  Datagrams() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot bind");
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~Datagrams() { close(fd_); }
  Datagrams(const Datagrams&) = delete;
  Datagrams& operator=(const Datagrams&) = delete;
  const std::string& port() const { return port_; }
  // Whether a datagram has come since the last call (the sender has ended).
  bool received() const {
    char byte;
    bool any = false;
    while (recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0) any = true;
    return any;
  }

 private:
  int fd_;
  std::string port_;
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

TEST(Confinement, HostProgramsReadTheDriveButWriteNothingThereWithoutARuleOfTheirOwn) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  testkit::TempDrive beside;
  beside.write("secret.txt", "the secret\n");
  RealDrive drive;
  useHelpers(drive);
  drive.write("mine.txt", "my own\n");
  std::filesystem::create_directory(drive.path("90210"));
  drive.upload("up.zip", "upload");

  auto run = runBatch(drive, {"cat " + beside.path("secret.txt").string(), "cat MINE.TXT", "touch made.txt",
                              "mv MINE.TXT moved.txt", "touch \\90210\\made.txt", "touch INCOMING\\made.txt",
                              "rm INCOMING\\UP.ZIP", "grep -c -x root:.* /etc/passwd"});

  EXPECT_TRUE(contains(run.output, "secret.txt: Permission denied")) << run.output;
  EXPECT_FALSE(contains(run.output, "the secret"));
  EXPECT_TRUE(contains(run.output, "my own\n")) << run.output;
  EXPECT_EQ(occurrences(run.output, "Permission denied"), 6u) << run.output;
  EXPECT_EQ(drive.read("mine.txt"), "my own\n");
  EXPECT_FALSE(drive.exists("made.txt"));
  EXPECT_FALSE(drive.exists("moved.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(drive.path("90210")));
  EXPECT_FALSE(drive.exists("incoming/made.txt"));
  EXPECT_TRUE(drive.uploaded("up.zip"));
  EXPECT_TRUE(contains(run.output, "1\n")) << run.output;
  // This kernel confines everything the ruleset says: no notice.
  if (landlockAbi() >= 6) {
    EXPECT_FALSE(contains(run.output, "talvo-command:")) << run.output;
  }
}

TEST(Confinement, HostProgramsGetUnixSocketsOnly) {
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Listener tcpListener(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
  socklen_t size = sizeof tcp;
  ASSERT_EQ(getsockname(tcpListener.fd(), reinterpret_cast<sockaddr*>(&tcp), &size), 0);
  const std::string port = std::to_string(ntohs(tcp.sin_port));
  Datagrams udp;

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
  const std::string refused = "no socket: " + std::string(std::strerror(EAFNOSUPPORT)) + "\n";
  const std::string notPermitted = std::string(std::strerror(EPERM)) + "\n";
  struct Probe {
    std::string line;
    std::string confined;  // what the probe says when confined
  };
  std::vector<Probe> probes = {
      {"net-probe tcp " + port, refused},
      {"net-probe udp " + udp.port(), refused},
      {"net-probe unix " + socketPath, "connected\n"},
      {"net-probe abstract " + abstractName,
       landlockAbi() >= 6 ? "not connected: " + notPermitted : std::string("connected\n")},
      {"net-probe pair", "made\nnot made: " + std::string(std::strerror(EAFNOSUPPORT)) + "\n"},
      {"net-probe io-uring", "not made: " + notPermitted},
  };
#if defined(__x86_64__)
  // The 32-bit tables: i386's socket and socketcall, and x32's socket.
  probes.push_back({"net-probe i386 " + udp.port(), refused + "no socket: " + notPermitted});
  probes.push_back({"net-probe x32 " + udp.port(), refused});
#endif
  std::vector<std::string> lines;
  std::string expected;
  for (const auto& probe : probes) {
    lines.push_back(probe.line);
    expected += probe.confined;
  }

  auto confined = runBatch(drive, lines);
  EXPECT_EQ(confined.output, expected);
  EXPECT_FALSE(udp.received());

  // The probe itself gets out when nothing confines it.
  auto unconfined =
      runBatch(drive, {probes[0].line, probes[1].line, probes[2].line, probes[3].line}, {"TALVO_CONFINE=off"});
  EXPECT_EQ(unconfined.output, "connected\nsent\nconnected\nconnected\n");
  EXPECT_TRUE(udp.received());
}

TEST(Confinement, WithoutLandlockOrSeccompHostProgramsRunAfterOneNoticeUnlessConfinementIsRequired) {
  const std::string noSeccomp =
      "this kernel has no seccomp filter to keep host programs from sockets other than Unix ones";
  struct Case {
    std::vector<std::string> settings;
    std::vector<std::string> launcher;
    bool started;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {{},
       {TALVO_WITHOUT_LANDLOCK},
       true,
       "talvo-command: host programs run partly confined: this kernel has no Landlock\r\n"},
      {{},
       {TALVO_WITHOUT_LANDLOCK, "--no-seccomp"},
       true,
       "talvo-command: host programs run unconfined: this kernel has no Landlock; " + noSeccomp + "\r\n"},
      {{"TALVO_CONFINE=require"},
       {TALVO_WITHOUT_LANDLOCK},
       false,
       "talvo-command: host programs are not started (TALVO_CONFINE=require): this kernel has no Landlock\r\n"},
      {{"TALVO_CONFINE=require"},
       {TALVO_WITHOUT_LANDLOCK, "--no-seccomp"},
       false,
       "talvo-command: host programs are not started (TALVO_CONFINE=require): this kernel has no Landlock; " +
           noSeccomp + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    RealDrive drive;
    std::filesystem::create_directory(drive.path("90210"));

    auto run = runBatch(drive, {"touch \\90210\\one.txt", "touch \\90210\\two.txt", "ECHO built-ins still work"},
                        c.settings, c.launcher);

    EXPECT_EQ(occurrences(run.output, c.notice), 1u) << run.output;
    EXPECT_EQ(occurrences(run.output, "talvo-command:"), 1u) << run.output;
    EXPECT_EQ(drive.exists("90210/one.txt"), c.started);
    EXPECT_EQ(drive.exists("90210/two.txt"), c.started);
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
      {"a rule the file cannot have",
       shipped + "frobnicate /x\n",
       {},
       false,
       "talvo-command: host programs are not started: CONFINE.LST line " + nextLine +
           ": \"frobnicate\" is no rule (read, replace, write, connect or bind)\r\nBad command or file name"},
      {"a relative path",
       shipped + "write tmp\n",
       {},
       false,
       "CONFINE.LST line " + nextLine +
           ": \"tmp\" is neither an absolute host path, a folder of the drive, drive, argument-folders nor terminal"},
      {"no port",
       shipped + "connect 65536\n",
       {},
       false,
       "CONFINE.LST line " + nextLine + ": \"65536\" is no TCP port"},
      {"confinement off", shipped, {"TALVO_CONFINE=off"}, true, ""},
      {"an unknown setting",
       shipped,
       {"TALVO_CONFINE=sometimes"},
       false,
       "talvo-command: host programs are not started: TALVO_CONFINE=sometimes is no setting (require or off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(beside.path("new.txt"));
    RealDrive drive;
    if (c.rules)
      drive.write("confine.lst", *c.rules);
    else
      std::filesystem::remove(drive.path("confine.lst"));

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

// The drive's own files, which no host program may change: every file of
// the root but the result log, and what COMMAND.COM is.
std::map<std::string, std::string> driveFiles(const RealDrive& drive) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(drive.root())) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      files[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_regular_file() && name != "talvo-sy.log")
      files[name] = drive.read(name);
  }
  return files;
}

// The names of those files that are gone or changed.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before, const RealDrive& drive) {
  auto after = driveFiles(drive);
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    if (found == after.end() || found->second != bytes) changed.push_back(name);
  }
  return changed;
}

// Stand-ins for the tools that parse the upload's bytes, each a copy of the
// stand-in program under the tool's name, first on PATH.
const std::vector<std::string> kTakenOver = {"unzip", "find", "clamscan", "zip"};

void installStandIns(const ToolBox& box) {
  for (const auto& tool : kTakenOver) {
    auto path = std::filesystem::path(box.directory()) / tool;
    std::filesystem::copy_file(TALVO_STAND_IN, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

TEST(Confinement, TakenOverToolsChangeNothingOfTheDriveAndReachNoNetwork) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Listener tcpListener(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
  socklen_t size = sizeof tcp;
  ASSERT_EQ(getsockname(tcpListener.fd(), reinterpret_cast<sockaddr*>(&tcp), &size), 0);
  ASSERT_EQ(fcntl(tcpListener.fd(), F_SETFL, O_NONBLOCK), 0);
  Datagrams udp;
  const std::vector<std::string> ports = {"STAND_IN_TCP=" + std::to_string(ntohs(tcp.sin_port)),
                                          "STAND_IN_UDP=" + udp.port()};

  struct Case {
    const char* what;
    bool toolRules;  // the drive's ruleset gives each stand-in its tool's rules
  };
  for (const Case& c : {Case{"with the tools' rights", true}, Case{"a program of a tool's name elsewhere", false}}) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    // A daemon that does not answer: the scan falls back to clamscan, and
    // clamd.cfg is one more file to guard.
    drive.useDaemon((drive.root().parent_path() / "no-such-clamd.ctl").string());
    ToolBox box;
    installStandIns(box);
    const std::string shipped = drive.read("confine.lst");
    drive.setPath(box.directory() + ":/usr/bin:/bin");
    if (!c.toolRules) drive.write("confine.lst", shipped + "read " + box.directory() + "\n");
    const auto before = driveFiles(drive);
    drive.upload("clean.zip", zipArchive({{"readme.txt", "hello\n"}}));

    // With the tools' rights, a whole check run; without them, the check
    // would stop at the first tool, so each tool is called on its own.
    auto environment = drive.environment();
    environment.insert(environment.end(), ports.begin(), ports.end());
    auto run = c.toolRules ? runProgram({kTalvo, "INCOMING\\CLEAN.ZIP"}, environment, drive.root())
                           : runBatch(drive,
                                      {"MD \\90210", "MD \\SCANTEMP", "unzip -l INCOMING\\CLEAN.ZIP", "find \\90210",
                                       "clamscan -V", "zip -sf INCOMING\\CLEAN.ZIP", "RD \\SCANTEMP", "RD \\90210"},
                                      ports);

    for (const auto& tool : kTakenOver) {
      SCOPED_TRACE(tool);
      EXPECT_TRUE(contains(run.output, "stand-in " + tool + ": done")) << run.output;
      EXPECT_EQ(contains(run.output, "stand-in " + tool + ": marker written"), c.toolRules) << run.output;
    }
    EXPECT_FALSE(contains(run.output, "ESCAPED")) << run.output;
    EXPECT_EQ(changedFiles(before, drive), std::vector<std::string>{});
    EXPECT_FALSE(udp.received());
    // No connection waits to be taken (a connection is made before the
    // program that made it ends).
    EXPECT_LT(accept(tcpListener.fd(), nullptr, nullptr), 0);
    // With its rights, each stand-in runs the real tool: the check passes.
    if (c.toolRules) {
      EXPECT_TRUE(contains(run.output, "INCOMING\\CLEAN.ZIP Has passed inspection...")) << run.output;
      auto comment = runProgram({"/usr/bin/unzip", "-z", drive.path("incoming/clean.zip").string()},
                                drive.environment(), drive.root());
      EXPECT_TRUE(contains(comment.output, "This archive passed the upload check")) << comment.output;
    }

    // The next checks, with the real tools, give the right verdicts.
    drive.setPath("/usr/bin:/bin");
    drive.upload("next.zip", zipArchive({{"readme.txt", "hello again\n"}}));
    drive.upload("virus.zip", zipArchive({{"eicar.com", eicar()}}));
    auto clean = drive.talvo("INCOMING\\NEXT.ZIP");
    auto infected = drive.talvo("INCOMING\\VIRUS.ZIP");
    EXPECT_TRUE(contains(clean.output, "INCOMING\\NEXT.ZIP Has passed inspection...")) << clean.output;
    EXPECT_TRUE(contains(infected.output, "INCOMING\\VIRUS.ZIP Has been Deleted!")) << infected.output;
    EXPECT_FALSE(drive.uploaded("virus.zip"));
  }
}

TEST(Confinement, AProgramsRulesNameItWhateverLinkLeadsToIt) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  ToolBox box;
  box.link({"zip"});  // a link to the host's zip
  struct Case {
    std::string program;  // the program that the rule names
    bool stamped;
  };
  // /bin/zip is the same program on a merged-/usr system; on others, a copy of it.
  const std::vector<Case> cases = {
      {"/usr/bin/zip", true},          {"/bin/zip", true}, {box.directory() + "/zip", true}, {"/usr/bin/unzip", false},
      {"/usr/bin/no-such-zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    if (!std::filesystem::exists(c.program)) {
      if (c.stamped) continue;
    } else if (c.stamped && std::filesystem::canonical(c.program) != std::filesystem::canonical("/usr/bin/zip")) {
      continue;
    }
    RealDrive drive;
    std::string rules = drive.read("confine.lst");
    std::size_t at = rules.find("/usr/bin/zip replace argument-folders\n");
    ASSERT_NE(at, std::string::npos);
    rules.replace(at, std::string("/usr/bin/zip").size(), c.program);
    drive.write("confine.lst", rules);
    drive.setPath(box.directory() + ":/usr/bin:/bin");
    drive.upload("up.zip", zipArchive({{"readme.txt", "hello\n"}}));
    drive.write("note.asi", "A comment of our own\r\n");

    auto run = drive.command("pkzip -z <note.asi INCOMING\\UP.ZIP");

    auto shown =
        runProgram({"/usr/bin/unzip", "-z", drive.path("incoming/up.zip").string()}, drive.environment(), drive.root());
    EXPECT_EQ(contains(shown.output, "A comment of our own"), c.stamped) << run.output << shown.output;
  }
}

TEST(Confinement, EachToolWritesOnlyItsOwnPlace) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  RealDrive drive;
  ToolBox box;
  installStandIns(box);
  drive.setPath(box.directory() + ":/usr/bin:/bin");
  drive.upload("up.zip", zipArchive({{"readme.txt", "hello\n"}}));
  const std::string work = drive.path("90210").string();
  const std::string scratch = drive.path("scantemp").string();
  const std::string uploads = drive.path("incoming").string();

  auto run = runBatch(drive, {"MD \\90210", "MD \\SCANTEMP", "unzip -l INCOMING\\UP.ZIP", "find \\90210", "clamscan -V",
                              "zip -sf INCOMING\\UP.ZIP", "RD \\SCANTEMP", "RD \\90210"});

  struct Expected {
    std::string tool;
    std::vector<std::string> keptOut;
  };
  const std::vector<Expected> expected = {
      {"unzip", {scratch, uploads}},
      {"find", {scratch, uploads}},
      {"clamscan", {work, uploads}},
      {"zip", {work, scratch}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.tool);
    EXPECT_TRUE(contains(run.output, "stand-in " + e.tool + ": marker written\n")) << run.output;
    for (const auto& place : e.keptOut)
      EXPECT_TRUE(contains(run.output, "stand-in " + e.tool + ": kept out of " + place + "\n")) << run.output;
  }
  EXPECT_FALSE(contains(run.output, "ESCAPED")) << run.output;
  EXPECT_EQ(entries(drive.path("incoming")), std::vector<std::string>{"up.zip"});
}

// A tool's folder rule names the folder at that name when the tool starts.
// Moved away between two starts of one interpreter (by a program that the
// ruleset lets write the drive), the old folder keeps nothing of the first
// start's rule, and the new one at the name gets it.
TEST(Confinement, AFolderMovedBetweenStartsIsRuledAsItIsAtEachStart) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  RealDrive drive;
  drive.write("confine.lst", drive.read("confine.lst") + "/usr/bin/mv write drive\n");
  drive.upload("first.zip", zipArchive({{"first.txt", "one\n"}}));
  drive.upload("second.zip", zipArchive({{"second.txt", "two\n"}}));

  auto run = runBatch(drive, {"MD \\90210", "unzip -qq INCOMING\\FIRST.ZIP -d \\90210", "mv 90210 old", "MD \\90210",
                              "unzip -qq INCOMING\\SECOND.ZIP -d \\OLD", "IF ERRORLEVEL 1 ECHO old refused",
                              "unzip -qq INCOMING\\SECOND.ZIP -d \\90210", "IF NOT ERRORLEVEL 1 ECHO new written"});

  EXPECT_TRUE(contains(run.output, "old refused")) << run.output;
  EXPECT_TRUE(contains(run.output, "new written")) << run.output;
  EXPECT_EQ(entries(drive.path("old")), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(entries(drive.path("90210")), std::vector<std::string>{"second.txt"});
}

}  // namespace
}  // namespace talvo::drivetest
