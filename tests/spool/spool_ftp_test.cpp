#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// A free TCP port on the loopback address.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Upload {
  std::string name, bytes, folder, verdict;
};

// pure-ftpd on the loopback address with its upload hook: pure-uploadscript
// runs the hook on each upload, and the hook runs "talvo-spool check" with
// these drives, in the background when `background` (pure-uploadscript
// waits for each hook before it runs the next). The server's upload pipe
// has a fixed place under /run, so the two run in a mount namespace of
// their own with a /run of their own, and touch nothing of the host's.
void uploadThroughFtp(const std::vector<const RealDrive*>& drives, bool background,
                      const std::vector<Upload>& uploads) {
  auto ftpd = drivetest::hostProgram("pure-ftpd");
  auto uploadScript = drivetest::hostProgram("pure-uploadscript");
  auto pureMkdb = drivetest::hostProgram("pure-pw");
  auto unshare = drivetest::hostProgram("unshare");
  auto python = drivetest::hostProgram("python3");
  if (ftpd.empty() || uploadScript.empty() || pureMkdb.empty() || python.empty() || unshare.empty())
    GTEST_SKIP() << "needs pure-ftpd (Debian package pure-ftpd), unshare and python3";
  if (geteuid() != 0) GTEST_SKIP() << "pure-ftpd and a private /run need root";
  Ended probe = drivetest::runProgram(
      {unshare.string(), "--mount", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs talvo-test-run /run"},
      spoolEnvironment(), "/");
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace with a /run of its own here: " << probe.output;

  Folder ftp, accepted, rejected, quarantine, state, out;
  fs::create_directory(ftp / "home");
  fs::permissions(ftp / "home", fs::perms::all);
  // A virtual user that uploads as nobody into the FTP home.
  Ended user = drivetest::runProgram(
      {"/bin/sh", "-c",
       "printf 'secret\\nsecret\\n' | " + pureMkdb.string() + " useradd uploader -u 65534 -g 65534 -d " +
           quoted(ftp / "home") + " -f " + quoted(ftp / "passwd") + " -m -F " + quoted(ftp / "users.pdb")},
      spoolEnvironment(), ftp.path());
  ASSERT_EQ(user.status, 0) << user.output;

  std::string driveOptions;
  for (const auto* drive : drives) driveOptions += " --drive " + quoted(drive->root());
  ftp.write("hook", "#!/bin/sh\n'" + std::string(kSpool) + "' check" + driveOptions + " --state " +
                        quoted(state / "claims") + " --accepted " + quoted(accepted.path()) + " --rejected " +
                        quoted(rejected.path()) + " --quarantine " + quoted(quarantine.path()) + " --json " +
                        quoted(out / "lines.json") + " \"$1\"" +
                        (background ? " </dev/null >>" + quoted(out / "hook.log") + " 2>&1 &" : "") + "\n");
  fs::permissions(ftp / "hook", fs::perms::owner_all);
  int port = freePort();
  ftp.write("servers.sh",
            "mount -t tmpfs talvo-test-run /run || exit 99\n" + ftpd.string() + " -S 127.0.0.1," +
                std::to_string(port) + " -l puredb:" + quoted(ftp / "users.pdb") +
                " -E -o -4 -H &\n"
                "echo $! >" +
                quoted(ftp / "ftpd.pid") +
                "\n"
                "n=0; while [ ! -p /run/pure-ftpd.upload.pipe ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n" +
                uploadScript.string() + " -r " + quoted(ftp / "hook") +
                " &\n"
                "echo $! >" +
                quoted(ftp / "hook.pid") +
                "\n"
                "wait\n");
  Daemon servers({unshare.string(), "--mount", "--propagation", "private", "/bin/sh", (ftp / "servers.sh").string()},
                 out / "servers.log", Daemon::Program);
  ASSERT_TRUE(servers.waitFor([&] { return fs::exists(ftp / "hook.pid"); })) << servers.logText();

  std::string client =
      "import ftplib, io, sys, time\n"
      "for attempt in range(600):\n"
      "    try:\n"
      "        f = ftplib.FTP(); f.connect('127.0.0.1', " +
      std::to_string(port) +
      ", timeout=30); break\n"
      "    except OSError:\n"
      "        time.sleep(0.05)\n"
      "f.login('uploader', 'secret')\n"
      "for name in sys.argv[1:]:\n"
      "    f.storbinary('STOR ' + name, open(name, 'rb'))\n"
      "f.quit()\n";
  std::vector<std::string> argv = {python.string(), "-c", client};
  Folder local;
  for (const auto& upload : uploads) {
    local.write(upload.name, upload.bytes);
    argv.push_back(upload.name);
  }
  Ended sent = drivetest::runProgram(argv, spoolEnvironment(), local.path());
  ASSERT_EQ(sent.status, 0) << sent.output;

  auto lineCount = [&] { return fs::exists(out / "lines.json") ? jsonLines(out / "lines.json").size() : 0; };
  bool all = servers.waitFor([&] { return lineCount() >= uploads.size(); });
  for (const char* pidFile : {"hook.pid", "ftpd.pid"}) kill(std::stoi(ftp.read(pidFile)), SIGTERM);
  servers.stop();
  ASSERT_TRUE(all) << servers.logText() << (fs::exists(out / "hook.log") ? out.read("hook.log") : "");

  std::map<std::string, std::string> verdictOf;
  for (const auto& line : jsonLines(out / "lines.json"))
    verdictOf[fs::path(std::string(line["file"])).filename().string()] = line["verdict"];
  std::map<std::string, const Folder*> folders = {
      {"accepted", &accepted}, {"rejected", &rejected}, {"quarantine", &quarantine}};
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.name);
    EXPECT_EQ(verdictOf[upload.name], upload.verdict);
    for (const auto& [name, folder] : folders) EXPECT_EQ(folder->names().contains(upload.name), name == upload.folder);
  }
  EXPECT_TRUE(fs::is_empty(ftp / "home"));
  for (const auto* drive : drives) {
    auto entries = entriesOf(drive->root());
    entries.insert("talvo-sy.log");  // a drive that got no upload has no log
    EXPECT_EQ(entries, kCleanDrive);
  }
}

TEST(SpoolFtp, PureFtpdUploadHookChecksEachUpload) {
  RealDrive drive;
  uploadThroughFtp({&drive}, false,
                   {{"clean game.zip", cleanZip(), "accepted", "passed"},
                    {"damaged.zip", damagedZip(), "rejected", "failed"},
                    {"infected.zip", infectedZip(), "quarantine", "infected"}});
}

// A hook that returns at once, with two drives: uploads that arrive
// together are checked side by side, each on the drive that is free.
TEST(SpoolFtp, UploadHookChecksSeveralUploadsAtOnce) {
  RealDrive first, second;
  std::vector<Upload> uploads;
  for (int i = 0; i < 8; ++i)
    uploads.push_back({"game-" + std::to_string(i) + ".zip", cleanZip(std::to_string(i)), "accepted", "passed"});
  uploads.push_back({"infected.zip", infectedZip(), "quarantine", "infected"});
  uploadThroughFtp({&first, &second}, true, uploads);
  if (HasFatalFailure() || IsSkipped()) return;
  // Both drives checked: the second is only taken while the first is held.
  EXPECT_NE(first.log(), "");
  EXPECT_NE(second.log(), "");
}

}  // namespace
}  // namespace talvo::spooltest
