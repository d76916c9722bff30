// The check run's commands run in fresh children of one interpreter
// process: each leaves the next nothing but the current directory and the
// Ctrl-Break setting, exactly as when every command starts its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/programs/process_start.h"
#include "platform/programs/warm_interpreter.h"
#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

// A host tool that writes, for the interpreter that started it: which
// program started that interpreter, that starter's process, and what of the
// interpreter's process a command could have left behind.
constexpr std::string_view kProbe = R"sh(out="$PROBES/$1"
interpreter=$PPID
starter=$(cut -d' ' -f4 /proc/$interpreter/stat)
talvo=$starter
[ "$(basename "$(readlink /proc/$starter/exe)")" = talvo ] || talvo=$(cut -d' ' -f4 /proc/$starter/stat)
{
  echo "starter $(basename "$(readlink /proc/$starter/exe)") $starter"
  echo "same-group $([ "$(cut -d' ' -f5 /proc/$interpreter/stat)" = "$(cut -d' ' -f5 /proc/$talvo/stat)" ] && echo yes || echo no)"
  echo "umask $(umask)"
  grep -E '^(SigBlk|SigIgn|SigCgt|NoNewPrivs|Seccomp):' /proc/$interpreter/status
  cat /proc/$interpreter/limits
  for fd in /proc/$interpreter/fd/*; do echo "fd $(basename "$fd") $(readlink "$fd" | sed 's/\[[0-9]*\]//')"; done
} >"$out"
)sh";

// What a probe says of the interpreter's process, but the starter's process
// number and its descriptors.
std::string facts(const std::string& probe) {
  std::istringstream lines(probe);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fd ")) continue;
    if (line.starts_with("starter ")) line = line.substr(0, line.rfind(' '));
    kept += line + "\n";
  }
  return kept;
}

// What the interpreter's descriptors lead to, the batch file it reads as "batch".
std::multiset<std::string> descriptors(const std::string& probe) {
  std::istringstream lines(probe);
  std::multiset<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("fd ")) continue;
    std::string target = line.substr(line.find(' ', 3) + 1);
    if (target.ends_with(".bat")) target = "batch";
    found.insert(target);
  }
  return found;
}

std::string starterLine(const std::string& probe) { return probe.substr(0, probe.find('\n')); }

Tools probingTools() {
  Tools tools;
  // The first command changes every kind of state it can reach; the later
  // ones look at it.
  tools.pktest =
      "@ECHO OFF\nprobe first\nSET LEAK=yes\nSET TALVO_TIME_LIMIT=1\nPATH C:\\NOWHERE\nBREAK ON\n"
      "ECHO 0 >temp.fil\n";
  tools.pkunzipb = "@ECHO >>state.txt\n@ECHO OFF\nprobe second\nMD \\90210\nECHO x >\\90210\\a.txt\n";
  tools.mcscan =
      "@ECHO OFF\nprobe third\nECHO [%LEAK%][%TALVO_TIME_LIMIT%] >>state.txt\nPATH >>state.txt\n"
      "BREAK >>state.txt\nECHO 0 >temp.fi1\n";
  return tools;
}

struct Observed {
  std::string first, second, third, state;
};

Observed runProbed(TalvoDrive& drive) {
  drive.installTools(probingTools());
  drive.write("foo.zip", "PK\x03\x04");
  for (const char* old : {"probes/first", "probes/second", "probes/third", "state.txt"})
    std::filesystem::remove(drive.path(old));
  drive.runToFile("foo.zip");
  return {drive.read("probes/first"), drive.read("probes/second"), drive.read("probes/third"), drive.read("state.txt")};
}

void probe(TalvoDrive& drive) {
  drive.hostTool("probe", kProbe);
  drive.addEnvironment("PROBES=" + drive.path("probes").string());
  drive.addEnvironment("TALVO_CONFINE=off");
  std::filesystem::create_directory(drive.path("probes"));
}

TEST(WarmInterpreter, CommandsLeaveTheNextOnlyTheDosStateTheyMeanTo) {
  TalvoDrive drive;
  probe(drive);
  Observed warm = runProbed(drive);

  // One interpreter process started every command: not the check run.
  EXPECT_TRUE(starterLine(warm.first).starts_with("starter talvo-command ")) << warm.first;
  EXPECT_EQ(starterLine(warm.first), starterLine(warm.second));
  EXPECT_EQ(starterLine(warm.first), starterLine(warm.third));

  // SET, PATH and ECHO OFF of the first command are gone; BREAK ON stays.
  EXPECT_TRUE(warm.state.starts_with("ECHO is on\r\n[][] \r\nPATH=")) << warm.state;
  EXPECT_EQ(warm.state.find("NOWHERE"), std::string::npos) << warm.state;
  EXPECT_TRUE(warm.state.ends_with("\r\nBREAK is on\r\n")) << warm.state;

  // What the process of an interpreter started anew for each command
  // (through a script that COMSPEC names) looks like, on the same drive.
  drive.recordCommands();
  Observed cold = runProbed(drive);
  EXPECT_TRUE(starterLine(cold.first).starts_with("starter talvo ")) << cold.first;
  EXPECT_EQ(drive.commands().size(), 12u);
  EXPECT_EQ(cold.state, warm.state);
  // The umask, signal dispositions and mask, resource limits, process
  // group: the same in every command, and as a fresh start has them.
  std::string fresh = facts(cold.first);
  fresh.replace(fresh.find("starter talvo"), 13, "starter talvo-command");
  for (const std::string* probe : {&warm.first, &warm.second, &warm.third}) EXPECT_EQ(facts(*probe), fresh);
  // Descriptors: the standard handles, the DOS state, the drive and the
  // batch file being read; nothing of the server's, and none that the
  // check run itself was handed by whoever started it.
  for (const std::string* probe : {&warm.first, &warm.second, &warm.third}) {
    auto fds = descriptors(*probe);
    EXPECT_EQ(fds.size(), 6u) << *probe;
    EXPECT_EQ(fds.count("batch"), 1u) << *probe;
    EXPECT_EQ(fds.count("/memfd:talvo-dos-state (deleted)"), 1u) << *probe;
    EXPECT_EQ(fds.count(drive.drive().root().string()), 1u) << *probe;
    // Each run has a terminal of its own, whose number differs from run to run.
    auto terminalsOnly = [](const auto& names) {
      std::set<std::string> kept;
      for (const std::string& name : names) kept.insert(name.starts_with("/dev/pts/") ? "/dev/pts/N" : name);
      return kept;
    };
    auto coldFds = terminalsOnly(descriptors(cold.first));
    for (const auto& fd : terminalsOnly(fds))
      EXPECT_TRUE(coldFds.count(fd) > 0 || fd.starts_with("/tmp/talvo-stdout")) << fd;
  }
}

// The folders a command looked into are handed on to the next commands of
// the run, which must still see every change made since: a file made and
// twinned and untwinned by host programs, each within moments of a listing
// (the same second, on every filesystem).
TEST(WarmInterpreter, EachCommandSeesTheFoldersAsTheyAreNow) {
  TalvoDrive drive;
  probe(drive);
  drive.addEnvironment("DRIVE=" + drive.drive().root().string());
  drive.hostTool("made", "echo x >\"$DRIVE/data/New.txt\"\n");
  drive.hostTool("twin", "echo x >\"$DRIVE/data/NEW.TXT\"\n");
  drive.hostTool("gone", "rm \"$DRIVE/data/NEW.TXT\"\n");
  Tools tools;
  tools.pktest = "@ECHO OFF\nIF EXIST \\DATA\\NEW.TXT ECHO 1 early >>state.txt\nmade\nECHO 0 >temp.fil\n";
  tools.pkunzipb =
      "@ECHO OFF\nIF EXIST \\DATA\\NEW.TXT ECHO 2 made >>state.txt\ntwin\n"
      "ECHO extracted >\\90210\\a.txt\n";
  tools.mcscan = "@ECHO OFF\nIF NOT EXIST \\DATA\\NEW.TXT ECHO 3 twins >>state.txt\ngone\nECHO 0 >temp.fi1\n";
  tools.pkzip = "@ECHO OFF\nIF EXIST \\DATA\\NEW.TXT ECHO 4 one again >>state.txt\n" + tools.pkzip.substr(10);
  drive.installTools(tools);
  drive.write("data/old.txt", "");
  drive.write("foo.zip", "PK\x03\x04");
  // Long enough for the folder's first listing to be one that is handed on.
  ::usleep(50'000);
  drive.runToFile("foo.zip");
  EXPECT_EQ(drive.read("state.txt"), "2 made \r\n3 twins \r\n4 one again \r\n");
}

// How many times a folder was opened for reading its entries, from
// inotify's events about the folder itself (its closes watched as well, so
// that no two opens in a row are merged into one event).
class FolderOpens {
 public:
  explicit FolderOpens(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_ONLYDIR), 0);
  }
  int count() const {
    int opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR) && event->len == 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  posix::UniqueFd fd_;
};

// The upload's folder is listed once a run, though every command looks the
// upload up again: the first command to look into it hands the listing on.
TEST(WarmInterpreter, TheUploadsFolderIsListedOnceARun) {
  TalvoDrive drive;
  Tools tools;
  tools.pktest = "@ECHO OFF\nIF EXIST %1 ECHO 0 >temp.fil\n";
  tools.pkunzipb = "@ECHO OFF\nIF EXIST %1 ECHO extracted >\\90210\\a.txt\n";
  tools.pkzip = "@ECHO OFF\nIF EXIST %2 ECHO [%1][%2][%3]>zipargs.txt\n";
  drive.installTools(tools);
  drive.write("incoming/foo.zip", "PK\x03\x04");
  // Long enough for the folder's listing to be one that is handed on.
  ::usleep(50'000);
  FolderOpens opens(drive.path("incoming"));
  std::string output = drive.runToFile("INCOMING\\FOO.ZIP");
  EXPECT_NE(output.find("INCOMING\\FOO.ZIP Has passed inspection..."), std::string::npos) << output;
  EXPECT_EQ(drive.read("zipargs.txt"), "[-z][INCOMING\\FOO.ZIP][]\r\n");
  EXPECT_EQ(opens.count(), 1);
}

TEST(WarmInterpreter, ComspecReplacedMidRunStartsTheNewProgram) {
  TalvoDrive drive;
  probe(drive);
  drive.recordCommands();
  drive.setComspec("\\COMMAND.COM");
  // The integrity test puts the recording script in the place of
  // COMMAND.COM: every later command goes through it.
  drive.hostTool("swap", "rm -f \"$DRIVE/COMMAND.COM\" && cp \"$DRIVE/RECORD.COM\" \"$DRIVE/COMMAND.COM\"\n");
  drive.addEnvironment("DRIVE=" + drive.drive().root().string());
  Tools tools = probingTools();
  tools.pktest = "@ECHO OFF\nprobe first\nswap\nECHO 0 >temp.fil\n";
  drive.installTools(tools);
  drive.write("foo.zip", "PK\x03\x04");
  drive.runToFile("foo.zip");
  EXPECT_TRUE(starterLine(drive.read("probes/first")).starts_with("starter talvo-command "));
  EXPECT_TRUE(starterLine(drive.read("probes/second")).starts_with("starter talvo ")) << drive.read("probes/second");
  auto commands = drive.commands();
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands.front(), "/C del temp.fil");
}

TEST(WarmInterpreter, ServerHoldsNothingOfTheRunAndEndsWithIt) {
  TalvoDrive drive;
  probe(drive);
  drive.hostTool("server", R"sh(server=$(cut -d' ' -f4 /proc/$PPID/stat)
echo $server >"$PROBES/server"
for fd in /proc/$server/fd/*; do echo "$(basename "$fd") $(readlink "$fd" | sed 's/\[[0-9]*\]//')"; done >"$PROBES/server-fds"
)sh");
  Tools tools;
  tools.pktest = "@ECHO OFF\nserver\nECHO 0 >temp.fil\n";
  drive.installTools(tools);
  drive.write("foo.zip", "PK\x03\x04");
  drive.runToFile("foo.zip");
  // The standard handles on the null device and its connection: no drive
  // lock, no terminal, no file of the run.
  EXPECT_TRUE(std::regex_match(drive.read("probes/server-fds"),
                               std::regex("0 /dev/null\n1 /dev/null\n[0-9]+ socket:\n2 /dev/null\n")))
      << drive.read("probes/server-fds");
  std::string server = drive.read("probes/server");
  server.pop_back();
  // Its starter has ended: it ends too, at once or nearly (bounded wait).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + server + "/stat");
    std::string fields;
    std::getline(stat, fields);
    gone = !stat || fields.find(") Z ") != std::string::npos;
    if (!gone) ::usleep(10'000);
  }
  EXPECT_TRUE(gone) << server;
}

// With host programs confined, the server carries the socket filter and
// every program a command starts inherits it instead of loading its own;
// with confinement off, neither has one.
TEST(WarmInterpreter, HoldsTheSocketFilterOfItsCommandsProgramsWhenTheyAreConfined) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "TALVO_CONFINE=off" : "confined");
    TalvoDrive drive;
    drive.hostTool("filters", R"sh(server=$(cut -d' ' -f4 /proc/$PPID/stat)
{ grep '^Seccomp:' /proc/self/status; grep '^Seccomp:' /proc/$server/status; } >"$PROBES/filters"
)sh");
    drive.write("confine.lst", drive.read("confine.lst") + "read /proc\n");
    drive.addEnvironment("PROBES=" + drive.path("probes").string());
    if (off) drive.addEnvironment("TALVO_CONFINE=off");
    std::filesystem::create_directory(drive.path("probes"));
    Tools tools;
    tools.pktest = "@ECHO OFF\nfilters\nECHO 0 >temp.fil\n";
    drive.installTools(tools);
    drive.write("foo.zip", "PK\x03\x04");
    drive.runToFile("foo.zip");
    const std::string mode = off ? "0" : "2";
    EXPECT_EQ(drive.read("probes/filters"), "Seccomp:\t" + mode + "\nSeccomp:\t" + mode + "\n");
  }
}

// The environment of a server for the drive at `root`, host programs not
// confined, and the server started with it (nullptr when it does not start).
std::vector<std::string> serverEnvironment(const testkit::TempDrive& root) {
  return {"PATH=/usr/bin:/bin", "TALVO_CONFINE=off", "TALVO_ROOT=" + root.root().string()};
}
std::unique_ptr<platform::WarmInterpreter> startServer(const std::vector<std::string>& environment) {
  struct stat image {};
  if (::stat(kTalvoCommand, &image) != 0) return nullptr;
  return platform::WarmInterpreter::start(kTalvoCommand, environment, image);
}

// A start that the server takes ends as the same start made cold does: its
// status, or the error of what failed before the command ran. One that is
// served while it runs is told so only once its command runs, with a
// descriptor that says when it has ended.
TEST(WarmInterpreter, ServedStartsEndAsColdOnes) {
  testkit::TempDrive root;
  const auto environment = serverEnvironment(root);
  auto warm = startServer(environment);
  ASSERT_TRUE(warm);

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string workingDirectory;
    std::optional<int> status;  // what the cold start gives, where it matters
  };
  const Case cases[] = {
      {"a command that passes", {"REM"}, root.root().string(), 0},
      {"a command that fails", {"NOSUCHCOMMAND", ">NUL"}, root.root().string(), {}},
      {"a host program's own 127", {"sh", "-c", "exit${IFS}$0", "127"}, root.root().string(), 127},
      {"a working directory that is gone", {"REM"}, root.path("gone").string(), {}},
  };
  for (const Case& c : cases) {
    for (bool served : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (served ? ", served while it runs" : ""));
      platform::StartRequest request;
      request.program = kTalvoCommand;
      request.arguments = {kTalvoCommand, "/C"};
      request.arguments.insert(request.arguments.end(), c.words.begin(), c.words.end());
      request.environment = environment;
      request.workingDirectory = c.workingDirectory;
      int calls = 0;
      bool endedSeen = false;
      if (served) {
        request.whileRunning = [&](pid_t program, int ended) {
          ++calls;
          EXPECT_GT(program, 0);
          pollfd watch{ended, POLLIN, 0};
          endedSeen = ended >= 0 && ::poll(&watch, 1, 60'000) == 1;
        };
      }
      auto cold = platform::startAndWait(request);
      if (c.status) {
        ASSERT_TRUE(cold.ok());
        EXPECT_EQ(*cold, *c.status);
      }
      calls = 0;
      endedSeen = false;
      platform::Result<int> outcome(platform::DosError::InvalidFunction);
      ASSERT_TRUE(warm->startAndWait(request, outcome));
      ASSERT_EQ(outcome.ok(), cold.ok());
      if (cold.ok())
        EXPECT_EQ(*outcome, *cold);
      else
        EXPECT_EQ(outcome.error(), cold.error());
      if (served) {
        EXPECT_EQ(calls, outcome.ok() ? 1 : 0);
        EXPECT_EQ(endedSeen, outcome.ok());
      }
    }
  }
  // A setup that fails is not taken for a command's status of 127.
  platform::StartRequest gone;
  gone.program = kTalvoCommand;
  gone.arguments = {kTalvoCommand, "/C", "REM"};
  gone.environment = environment;
  gone.workingDirectory = root.path("gone").string();
  platform::Result<int> outcome(platform::DosError::InvalidFunction);
  ASSERT_TRUE(warm->startAndWait(gone, outcome));
  EXPECT_EQ(outcome.error(), platform::DosError::PathNotFound);
}

// The process state letter of a process, 0 when there is none.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const auto end = fields.rfind(") ");
  return end == std::string::npos || end + 2 >= fields.size() ? 0 : fields[end + 2];
}

// The child that the server has made for the next command, once it waits
// for its request; 0 when none comes within a bounded wait.
pid_t waitingChild(pid_t server) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream list("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
    pid_t child = 0;
    if (list >> child && processState(child) == 'S') return child;
    ::usleep(10'000);
  }
  return 0;
}

// The child made for the next command before its request comes: when
// something from outside ends it first, the server cannot tell whether a
// request went with it, and ends; the starter, finding no server, starts
// the command itself, and nothing waits for an answer that never comes.
TEST(WarmInterpreter, AChildEndedBeforeItsRequestEndsTheServerAndNothingHangs) {
  testkit::TempDrive root;
  const auto environment = serverEnvironment(root);
  auto warm = startServer(environment);
  ASSERT_TRUE(warm);
  platform::StartRequest request;
  request.program = kTalvoCommand;
  request.arguments = {kTalvoCommand, "/C", "REM"};
  request.environment = environment;
  request.workingDirectory = root.root().string();
  platform::Result<int> outcome(platform::DosError::InvalidFunction);
  ASSERT_TRUE(warm->startAndWait(request, outcome));
  ASSERT_TRUE(outcome.ok());

  const pid_t server = warm->serverProcess();
  const pid_t next = waitingChild(server);
  ASSERT_GT(next, 0);
  ASSERT_EQ(::kill(next, SIGKILL), 0);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = processState(server) == 'Z' || processState(server) == 0;
    if (!ended) ::usleep(10'000);
  }
  ASSERT_TRUE(ended) << "the server lives on";
  EXPECT_FALSE(warm->startAndWait(request, outcome)) << "a start was taken by a server that has ended";
}

// A run leaves no process of its own to whoever takes in orphans (here the
// test itself, made their taker for the run): the server and the child that
// waited for the next command have ended, and been reaped, when talvo ends.
TEST(WarmInterpreter, ARunLeavesNoProcessForWhoeverTakesInOrphans) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TalvoDrive drive;
  drive.installTools();
  drive.write("foo.zip", "PK\x03\x04");
  drive.runToFile("foo.zip");
  int adopted = 0;
  // An orphan is handed over as its parent ends: a bounded wait for late ones.
  for (int i = 0; i < 20; ++i) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) ++adopted;
    ::usleep(10'000);
  }
  EXPECT_EQ(adopted, 0);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a process of the run still runs";
  EXPECT_EQ(errno, ECHILD);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace talvo::e2e
