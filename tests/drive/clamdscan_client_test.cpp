// talvo-clamdscan beside the real clamdscan: both through the same real
// clamd of the test's own, on the same files, for each answer the client can
// give; the same standard output, standard error and exit status, except
// where the client refuses what clamdscan skips.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/drive/clam_daemon.h"
#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

// The built talvo-clamdscan (in a sanitized build, a copy with the sanitizers).
constexpr const char* kClient = TALVO_CLAMDSCAN;

struct SplitRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in directory, standard output and standard error each into
// a file of its own; as nobody when asked. whileRunning gets the process
// id before the wait.
SplitRun runSplit(const std::vector<std::string>& argv, const std::filesystem::path& directory, bool asNobody = false,
                  const std::function<void(pid_t)>& whileRunning = {}) {
  testkit::TempDrive capture;
  std::filesystem::permissions(capture.root(), std::filesystem::perms::all);
  const std::string outPath = capture.path("out").string(), errPath = capture.path("err").string();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(125);
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  if (whileRunning) whileRunning(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  SplitRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = capture.exists("out") ? capture.read("out") : "";
  run.err = capture.exists("err") ? capture.read("err") : "";
  return run;
}

std::vector<std::string> clamdscanCommand(const std::string& config, const std::vector<std::string>& paths) {
  auto clamdscan = hostProgram("clamdscan");
  if (clamdscan.empty()) throw std::runtime_error("no clamdscan on PATH");
  std::vector<std::string> argv = {clamdscan.string(), "-c", config, "--fdpass", "--no-summary", "--infected"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return argv;
}

std::vector<std::string> clientCommand(const std::string& config, const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {kClient, config};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return argv;
}

std::string readSource(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files to scan, in a folder that every account may enter: a clean file,
// a folder of clean and infected files at two depths, the drive's two
// probes and an empty folder. ROOT in a text stands for the folder's path.
class Files {
 public:
  Files() {
    std::filesystem::permissions(folder_.root(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    folder_.write("clean.txt", "hello\n");
    folder_.write("mixed/readme.txt", "hello\n");
    folder_.write("mixed/eicar.com", eicar());
    folder_.write("mixed/deep/clam.exe", clamTestFile());
    folder_.write("mixed/deep/notes.txt", "more\n");
    folder_.write("mixed/again.com", eicar());
    for (const char* probe : {"clamdenc.zip", "clamddep.zip"})
      folder_.write(probe, readSource(std::filesystem::path(kDriveSource) / probe));
    std::filesystem::create_directory(folder_.path("empty"));
  }

  std::filesystem::path root() const { return std::filesystem::canonical(folder_.root()); }
  std::string path(std::string_view relative) const { return (root() / relative).string(); }
  const testkit::TempDrive& folder() const { return folder_; }
  std::string text(std::string text) const {
    for (auto at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at))
      text.replace(at, 4, root().string());
    return text;
  }
  // A clamd configuration file in the folder that names socket (none when empty).
  std::string config(std::string_view name, std::string_view socket) const {
    folder_.write(name, socket.empty() ? "LogClean yes\n" : "LocalSocket " + std::string(socket) + "\n");
    return path(name);
  }

 private:
  // ClamAV's own test file when it is installed, else the EICAR file.
  static std::string clamTestFile() {
    std::filesystem::path installed = "/usr/share/clamav-testfiles/clam.exe";
    return std::filesystem::exists(installed) ? readSource(installed) : eicar();
  }

  testkit::TempDrive folder_;
};

struct Compared {
  const char* what;
  std::vector<std::string> paths;  // made absolute in the files' folder unless they start with "."
  int status;
  std::string out;  // what standard output must hold (ROOT: the folder)
  std::string err;  // what standard error must hold
};

// Runs both tools on the same paths and expects the same of both, and
// what the case says of the client.
void expectSameAsClamdscan(const Files& files, const std::string& config, const Compared& c) {
  SCOPED_TRACE(c.what);
  std::vector<std::string> paths;
  for (const auto& p : c.paths) paths.push_back(p.starts_with(".") ? p : files.path(p));
  SplitRun theirs = runSplit(clamdscanCommand(config, paths), files.root());
  SplitRun ours = runSplit(clientCommand(config, paths), files.root());
  EXPECT_EQ(ours.status, c.status) << ours.out << ours.err;
  EXPECT_NE(ours.out.find(files.text(c.out)), std::string::npos) << ours.out;
  EXPECT_NE(ours.err.find(files.text(c.err)), std::string::npos) << ours.err;
  EXPECT_EQ(ours.status, theirs.status) << theirs.out << theirs.err;
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_EQ(ours.err, theirs.err);
}

const char* const kEicarFound = ": Eicar-Test-Signature.UNOFFICIAL FOUND\n";

TEST(ClamdscanClient, AnswersAsClamdscanDoes) {
  Files files;
  ClamDaemon daemon;
  const std::string config = files.config("clamd.cfg", daemon.socket());
  const std::string found = std::string("ROOT/mixed/eicar.com") + kEicarFound;
  const std::vector<Compared> cases = {
      {"a clean file", {"clean.txt"}, 0, "", ""},
      {"a folder of clean and infected files", {"mixed"}, 1, found, ""},
      {"a file and a folder named with dots and slashes",
       {"./mixed/../mixed/deep/", "./clean.txt"},
       1,
       "ROOT/mixed/deep/clam.exe: ",
       ""},
      {"the encrypted probe and the deep one",
       {"clamdenc.zip", "clamddep.zip"},
       1,
       "ROOT/clamdenc.zip: Heuristics.Encrypted.Zip FOUND\n"
       "ROOT/clamddep.zip: Heuristics.Limits.Exceeded.MaxRecursion FOUND\n",
       ""},
      {"an empty folder", {"empty"}, 0, "", ""},
      {"a path that is not there", {"gone", "clean.txt"}, 2, "", "ERROR: Can't access file ROOT/gone\n"},
      {"a path that is not there beside a finding",
       {"gone", "mixed"},
       1,
       found,
       "ERROR: Can't access file ROOT/gone\n"},
  };
  for (const auto& c : cases) expectSameAsClamdscan(files, config, c);
  // ClamAV's own test file, found deeper down, when it is installed.
  SplitRun deep = runSplit(clientCommand(config, {files.path("mixed")}), files.root());
  if (std::filesystem::exists("/usr/share/clamav-testfiles/clam.exe")) {
    EXPECT_NE(deep.out.find(files.text("ROOT/mixed/deep/clam.exe: ClamAV-Test-File.UNOFFICIAL FOUND\n")),
              std::string::npos)
        << deep.out;
  }
}

// The process id of the daemon that answers on socket.
pid_t daemonProcess(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  ucred credentials{};
  socklen_t length = sizeof credentials;
  bool known = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
  close(fd);
  if (!known) throw std::runtime_error("no daemon on " + socket);
  return credentials.pid;
}

// The size of a process's address space, in bytes.
rlim_t addressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  throw std::runtime_error("no VmSize for " + std::to_string(pid));
}

// The daemon answers ERROR for a file it cannot find the memory to map: one
// whose address space has been bounded to little more than it uses, given
// a file larger than what is left (and below its file size limit, so that no
// limit passes it over first).
TEST(ClamdscanClient, ReportsTheDaemonsErrorAnswerAsClamdscanDoes) {
  Files files;
  ClamDaemon daemon;
  const std::string config = files.config("clamd.cfg", daemon.socket());
  const std::uintmax_t bigSize = 96u << 20;
  for (const char* big : {"big.bin", "withvirus/big.bin"}) {
    files.folder().write(big, "");
    std::filesystem::resize_file(files.folder().path(big), bigSize);
  }
  files.folder().write("withvirus/eicar.com", eicar());
  pid_t pid = daemonProcess(daemon.socket());
  rlim_t bound = addressSpace(pid) + (48u << 20);
  rlimit limit{bound, bound};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
  const std::vector<Compared> cases = {
      {"a file the daemon cannot scan", {"big.bin"}, 2, "ROOT/big.bin: Can't allocate memory ERROR\n", ""},
      {"and an infected file beside it", {"withvirus"}, 1, std::string("ROOT/withvirus/eicar.com") + kEicarFound, ""},
      {"and a clean one after it", {"big.bin", "clean.txt"}, 2, " ERROR\n", ""},
  };
  for (const auto& c : cases) expectSameAsClamdscan(files, config, c);
}

TEST(ClamdscanClient, SaysWhatClamdscanSaysWhenNoDaemonAnswers) {
  Files files;
  // A socket that is bound but that nobody listens on.
  const std::string deaf = files.path("deaf.sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  deaf.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Config {
    const char* what;
    std::string path;
    std::string err;
  };
  const std::vector<Config> configs = {
      {"no socket", files.config("none.cfg", files.path("none.sock")),
       "ERROR: Could not connect to clamd on LocalSocket ROOT/none.sock: No such file or directory\n"},
      {"nobody listening", files.config("deaf.cfg", deaf),
       "ERROR: Could not connect to clamd on LocalSocket ROOT/deaf.sock: Connection refused\n"},
      {"no socket named", files.config("unnamed.cfg", ""), ""},
      {"no configuration", files.path("missing.cfg"), "ERROR: Can't parse clamd configuration file ROOT/missing.cfg\n"},
  };
  for (const auto& config : configs) {
    SCOPED_TRACE(config.what);
    expectSameAsClamdscan(files, config.path, {"a file", {"clean.txt"}, 2, "", config.err});
    expectSameAsClamdscan(files, config.path, {"a folder and a file", {"mixed", "clean.txt"}, 2, "", config.err});
  }
  close(fd);
}

// True when the process has ended (and awaits its wait).
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// The daemon takes the request in while it is stopped and is killed before
// it answers: the connection is reset under the waiting client, whose next
// file then finds nobody listening.
TEST(ClamdscanClient, DaemonKilledBeforeItAnswersIsAnErrorAsWithClamdscan) {
  Files files;
  auto killedMidAnswer = [&](bool client) {
    ClamDaemon daemon;
    const std::string config = files.config("clamd.cfg", daemon.socket());
    std::vector<std::string> paths = {files.path("clean.txt"), files.path("mixed")};
    daemon.signal(SIGSTOP);
    return runSplit(client ? clientCommand(config, paths) : clamdscanCommand(config, paths), files.root(), false,
                    [&](pid_t pid) {
                      // Blocked in recvfrom: the request has gone out.
                      const std::string waiting = std::to_string(SYS_recvfrom) + " ";
                      const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
                      auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
                      for (;;) {
                        std::ifstream in(path);
                        std::string line;
                        std::getline(in, line);
                        if (line.starts_with(waiting) || ended(pid) || std::chrono::steady_clock::now() > deadline)
                          break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      }
                      daemon.signal(SIGKILL);
                    });
  };
  SplitRun theirs = killedMidAnswer(false);
  SplitRun ours = killedMidAnswer(true);
  EXPECT_EQ(ours.status, 2);
  EXPECT_EQ(ours.out, "");
  EXPECT_EQ(ours.err.find("ERROR: Communication error\n"), 0u) << ours.err;
  EXPECT_EQ(ours.status, theirs.status);
  EXPECT_EQ(ours.out, theirs.out);
  // The socket of each daemon has a path of its own.
  auto socketless = [](std::string text) {
    auto at = text.find("LocalSocket ");
    auto end = text.find(':', at);
    if (at != std::string::npos && end != std::string::npos) text.erase(at, end - at);
    return text;
  };
  EXPECT_EQ(socketless(ours.err), socketless(theirs.err));
}

// A link, a FIFO or a device in a folder is refused rather than followed or
// skipped (clamdscan skips a link without a word, and warns of a FIFO); a
// finding beside it still makes the status 1.
TEST(ClamdscanClient, RefusesWhatIsNeitherAFileNorAFolder) {
  Files files;
  ClamDaemon daemon;
  const std::string config = files.config("clamd.cfg", daemon.socket());
  const auto& folder = files.folder();
  folder.write("odd/clean.txt", "hello\n");
  std::filesystem::create_symlink("clean.txt", folder.path("odd/link.txt"));
  std::filesystem::create_symlink("../mixed", folder.path("odd/folder-link"));
  ASSERT_EQ(mkfifo(folder.path("odd/fifo").c_str(), 0600), 0);
  folder.write("odder/eicar.com", eicar());
  ASSERT_EQ(mkfifo(folder.path("odder/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("clean.txt", folder.path("link.txt"));
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    int status;
    std::vector<std::string> errors;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"links and a FIFO in a folder",
       {"odd"},
       2,
       {"ERROR: ROOT/odd/link.txt: Not supported file type\n", "ERROR: ROOT/odd/folder-link: Not supported file type\n",
        "ERROR: ROOT/odd/fifo: Not supported file type\n"},
       ""},
      {"a FIFO beside a finding",
       {"odder"},
       1,
       {"ERROR: ROOT/odder/fifo: Not supported file type\n"},
       std::string("ROOT/odder/eicar.com") + kEicarFound},
      {"a link named", {"link.txt"}, 2, {"ERROR: ROOT/link.txt: Not supported file type\n"}, ""},
      {"a device named", {"/dev/null"}, 2, {"ERROR: /dev/null: Not supported file type\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (const auto& p : c.paths) paths.push_back(p.starts_with("/") ? p : files.path(p));
    SplitRun ours = runSplit(clientCommand(config, paths), files.root());
    SplitRun theirs = runSplit(clamdscanCommand(config, paths), files.root());
    EXPECT_EQ(ours.status, c.status) << ours.err;
    std::size_t length = 0;
    for (const auto& error : c.errors) {
      EXPECT_NE(ours.err.find(files.text(error)), std::string::npos) << ours.err;
      length += files.text(error).size();
    }
    EXPECT_EQ(ours.err.size(), length) << ours.err;
    EXPECT_EQ(ours.out, files.text(c.out));
    EXPECT_EQ(ours.out, theirs.out);
  }
  EXPECT_FALSE(contains(daemon.log(), "link.txt")) << daemon.log();
}

TEST(ClamdscanClient, FileThatCannotBeOpenedIsAnErrorAsWithClamdscan) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tools as nobody";
  Files files;
  // The socket where nobody can reach it, in the files' folder.
  ClamDaemon daemon({true, true, files.path("clamd.sock")});
  const std::string config = files.config("clamd.cfg", daemon.socket());
  const auto& folder = files.folder();
  folder.write("closed/secret.txt", "secret\n");
  folder.write("closed/eicar.com", eicar());
  folder.write("closed/inner/file.txt", "x\n");
  std::filesystem::permissions(folder.path("closed"), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
  std::filesystem::permissions(folder.path("closed/eicar.com"),
                               std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
  std::filesystem::permissions(folder.path("closed/secret.txt"), std::filesystem::perms::owner_read);
  std::filesystem::permissions(folder.path("closed/inner"), std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a file", {"closed/secret.txt"}, 2, "ROOT/closed/secret.txt: Failed to open file\n", ""},
      {"a folder", {"closed/inner"}, 2, "", "ERROR: Can't access file ROOT/closed/inner\n"},
      {"a folder with a finding",
       {"closed"},
       1,
       "ROOT/closed/secret.txt: Failed to open file\n",
       "ERROR: Can't access file ROOT/closed/inner\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (const auto& p : c.paths) paths.push_back(files.path(p));
    SplitRun ours = runSplit(clientCommand(config, paths), files.root(), true);
    SplitRun theirs = runSplit(clamdscanCommand(config, paths), files.root(), true);
    EXPECT_EQ(ours.status, c.status) << ours.out << ours.err;
    EXPECT_NE(ours.out.find(files.text(c.out)), std::string::npos) << ours.out;
    EXPECT_EQ(ours.err, files.text(c.err));
    EXPECT_EQ(ours.status, theirs.status);
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, theirs.err);
  }
}

// With --known the client scans only through the daemon whose identity the
// file holds (as talvo-clamdid writes it), and otherwise leaves 3 having
// scanned and said nothing.
TEST(ClamdscanClient, ScansOnlyThroughTheDaemonItKnows) {
  Files files;
  ClamDaemon daemon;
  const std::string config = files.config("clamd.cfg", daemon.socket());
  const std::string elsewhere = files.config("none.cfg", files.path("none.sock"));
  SplitRun identity = runSplit({std::string(kZipcheckDir) + "/talvo-clamdid", config}, files.root());
  ASSERT_EQ(identity.status, 1) << identity.err;
  files.folder().write("fit", identity.out);
  files.folder().write("other", "another daemon\n");
  const std::string mixed = files.path("mixed");
  SplitRun plain = runSplit(clientCommand(config, {mixed, files.path("gone")}), files.root());
  ASSERT_EQ(plain.status, 1);

  SplitRun known = runSplit({kClient, "--known", files.path("fit"), config, mixed, files.path("gone")}, files.root());
  EXPECT_EQ(known.status, plain.status);
  EXPECT_EQ(known.out, plain.out);
  EXPECT_EQ(known.err, plain.err);

  struct Case {
    const char* what;
    std::string known;
    std::string config;
  };
  for (const Case& c :
       {Case{"another daemon", files.path("other"), config}, Case{"no identity known", files.path("missing"), config},
        Case{"no daemon answering", files.path("fit"), elsewhere}}) {
    SCOPED_TRACE(c.what);
    std::string log = daemon.log();
    SplitRun run = runSplit({kClient, "--known", c.known, c.config, files.path("clean.txt")}, files.root());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(daemon.log(), log);
  }
}

}  // namespace
}  // namespace talvo::drivetest
