#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "tests/drive/clam_daemon.h"
#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// A watch service's folders: the spool, its state folder and the operator's.
struct WatchArea {
  Folder spoolDir, state, accepted, rejected, quarantine, out;
  Folder defaultDrive;

  WatchArea() { copyDefaultDrive(defaultDrive.path()); }
  std::vector<std::string> arguments(int workers) const {
    return {spoolDir.path().string(),
            "--workers",
            std::to_string(workers),
            "--state",
            (state / "service").string(),
            "--default-drive",
            defaultDrive.path().string(),
            "--talvo-command",
            drivetest::kTalvoCommand,
            "--talvo",
            drivetest::kTalvo,
            "--json",
            (out / "lines.json").string(),
            "--accepted",
            accepted.path().string(),
            "--rejected",
            rejected.path().string(),
            "--quarantine",
            quarantine.path().string()};
  }
  std::size_t lineCount() const {
    std::ifstream in(out / "lines.json");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  // Each name is in exactly one operator folder and has exactly one JSON
  // line; the spool is empty; every drive is clean.
  void expectAllFiledOnce(const std::map<std::string, std::string>& folderOf, int workers) const {
    auto lines = jsonLines(out / "lines.json");
    std::map<std::string, int> linesOf;
    for (const auto& line : lines) ++linesOf[fs::path(std::string(line["file"])).filename().string()];
    std::map<std::string, const Folder*> folders = {
        {"accepted", &accepted}, {"rejected", &rejected}, {"quarantine", &quarantine}};
    for (const auto& [name, expected] : folderOf) {
      SCOPED_TRACE(name);
      EXPECT_EQ(linesOf[name], 1);
      for (const auto& [folderName, folder] : folders)
        EXPECT_EQ(folder->names().contains(name), folderName == expected) << folderName;
    }
    EXPECT_EQ(lines.size(), folderOf.size());
    EXPECT_TRUE(spoolDir.names().empty());
    for (int n = 1; n <= workers; ++n) {
      auto drive = state / ("service/drive-" + std::to_string(n));
      auto entries = entriesOf(drive);
      entries.insert("talvo-sy.log");  // a drive that got no upload has no log
      EXPECT_EQ(entries, kCleanDrive) << drive;
    }
  }
};

// Uploads there at start and uploads arriving (written in place, or moved in
// after an upload under a "." name), more than there are workers: each is
// checked once and filed once.
TEST(SpoolWatch, SweepAndArrivalsEachFiledOnce) {
  WatchArea area;
  std::map<std::string, std::string> folderOf;
  auto put = [&](const std::string& name, const std::string& bytes, const std::string& folder) {
    area.spoolDir.write(name, bytes);
    folderOf[name] = folder;
  };
  put("early clean.zip", cleanZip(), "accepted");
  put("early damaged.zip", damagedZip(), "rejected");
  put("Früh.zip", cleanZip("früh\n"), "accepted");
  Daemon daemon(area.arguments(2), area.out / "daemon.log");
  ASSERT_TRUE(daemon.waitForLog("watching")) << daemon.logText();
  put("infected.zip", infectedZip(), "quarantine");
  put("Case.zip", cleanZip("upper\n"), "accepted");
  put("case.zip", cleanZip("lower\n"), "accepted");
  put("climbs.zip", climbingZip(), "rejected");
  for (int i = 0; i < 5; ++i) put("many-" + std::to_string(i) + ".zip", cleanZip(std::to_string(i)), "accepted");
  // An upload that arrives under a hidden name is left alone until it is moved in.
  area.spoolDir.write(".upload.part", cleanZip("moved\n"));
  fs::rename(area.spoolDir / ".upload.part", area.spoolDir / "moved in.zip");
  folderOf["moved in.zip"] = "accepted";

  ASSERT_TRUE(daemon.waitFor([&] { return area.lineCount() >= folderOf.size(); })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);
  area.expectAllFiledOnce(folderOf, 2);
  // One progress line an upload.
  auto log = daemon.logText();
  std::size_t progress = 0;
  for (std::size_t at = 0; (at = log.find(" drive-", at)) != std::string::npos; ++at) ++progress;
  EXPECT_EQ(progress, folderOf.size()) << log;
  EXPECT_TRUE(drivetest::contains(log, "infected (Virus Scan) \"" + (area.spoolDir / "infected.zip").string() + "\""));
}

// A talvo that waits at a gate before its first check, until "go" appears:
// the test decides when the check under way ends.
struct Gate {
  Folder folder;
  Gate() {
    folder.write("gate", "");
    folder.write("talvo",
                 "#!/bin/sh\n"
                 "if [ -e '" +
                     (folder / "gate").string() +
                     "' ]; then\n"
                     "  rm -f '" +
                     (folder / "gate").string() + "'; echo $$ >'" + (folder / "started").string() +
                     "'\n"
                     "  while [ ! -e '" +
                     (folder / "go").string() +
                     "' ]; do sleep 0.05; done\n"
                     "fi\n"
                     "exec '" +
                     std::string(drivetest::kTalvo) + "' \"$@\"\n");
    fs::permissions(folder / "talvo", fs::perms::owner_all);
  }
  std::vector<std::string> arguments(const WatchArea& area) const {
    auto args = area.arguments(1);
    args.insert(args.end(), {"--talvo", (folder / "talvo").string()});
    return args;
  }
  bool started() const { return fs::exists(folder / "started") && !folder.read("started").empty(); }
  pid_t pid() const { return std::stoi(folder.read("started")); }
  void open() const { folder.write("go", ""); }
};

// The claims in a service's claims folder.
std::size_t claimsIn(const WatchArea& area) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(area.state / "service/claims", error))
    if (entry.path().extension() == ".zip") ++count;
  return count;
}

std::map<std::string, int> linesPerFile(const WatchArea& area) {
  std::map<std::string, int> lines;
  for (const auto& line : jsonLines(area.out / "lines.json"))
    ++lines[fs::path(std::string(line["file"])).filename().string()];
  return lines;
}

// Stopped while uploads wait, the service has claimed them all already: the
// spool is empty at once, the claims wait in its state folder, and the next
// start checks each of them once.
TEST(SpoolWatch, StopAndStartAgainLosesNothing) {
  WatchArea area;
  std::map<std::string, std::string> folderOf;
  for (int i = 0; i < 12; ++i) {
    std::string name = "upload " + std::to_string(i) + ".zip";
    area.spoolDir.write(name, i % 3 == 0 ? damagedZip() : cleanZip(std::to_string(i)));
    folderOf[name] = i % 3 == 0 ? "rejected" : "accepted";
  }
  {
    Gate gate;
    Daemon daemon(gate.arguments(area), area.out / "first.log");
    ASSERT_TRUE(daemon.waitFor([&] { return gate.started(); })) << daemon.logText();
    EXPECT_TRUE(area.spoolDir.names().empty());
    kill(daemon.pid(), SIGTERM);
    ASSERT_TRUE(daemon.waitForLog("stopping")) << daemon.logText();
    gate.open();
    EXPECT_EQ(daemon.stop(), 0);
  }
  // The check under way was finished; the others wait as claims.
  ASSERT_EQ(area.lineCount(), 1u);
  EXPECT_EQ(claimsIn(area), folderOf.size() - 1);

  Daemon again(area.arguments(1), area.out / "second.log");
  ASSERT_TRUE(again.waitFor([&] { return area.lineCount() >= folderOf.size(); })) << again.logText();
  EXPECT_EQ(again.stop(), 0);
  area.expectAllFiledOnce(folderOf, 1);
  EXPECT_EQ(claimsIn(area), 0u);
}

// Killed in the middle of a check, the service leaves its claims and its
// copy in the drive; the next start checks every claim once, from the state
// folder, never putting one back over a name in the spool: a new upload
// that took one of those names meanwhile is an upload of its own.
TEST(SpoolWatch, KilledThenEveryClaimCheckedOnce) {
  WatchArea area;
  for (int i = 0; i < 4; ++i) area.spoolDir.write("upload " + std::to_string(i) + ".zip", cleanZip(std::to_string(i)));
  {
    Gate gate;
    Daemon daemon(gate.arguments(area), area.out / "first.log");
    ASSERT_TRUE(daemon.waitFor([&] { return gate.started(); })) << daemon.logText();
    // Killed as a service manager kills a service: the check under way too.
    kill(daemon.pid(), SIGKILL);
    kill(gate.pid(), SIGKILL);
    daemon.wait();
  }
  // The drive is free once what the killed check started has ended.
  int drive = open((area.state / "service/drive-1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
  while (flock(drive, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(drive);
  EXPECT_EQ(area.lineCount(), 0u);
  ASSERT_EQ(claimsIn(area), 4u);
  EXPECT_FALSE(fs::is_empty(area.state / "service/drive-1/incoming"));
  area.spoolDir.write("upload 0.zip", cleanZip("newer\n"));

  Daemon again(area.arguments(1), area.out / "second.log");
  ASSERT_TRUE(again.waitFor([&] { return area.lineCount() >= 5; })) << again.logText();
  EXPECT_EQ(again.stop(), 0);
  EXPECT_EQ(area.lineCount(), 5u);
  auto lines = linesPerFile(area);
  EXPECT_EQ(lines, (std::map<std::string, int>{
                       {"upload 0.zip", 2}, {"upload 1.zip", 1}, {"upload 2.zip", 1}, {"upload 3.zip", 1}}));
  EXPECT_EQ(area.accepted.names(),
            (std::set<std::string>{"upload 0.zip", "upload 0.zip.1", "upload 1.zip", "upload 2.zip", "upload 3.zip"}));
  std::set<std::string> filedBytes = {area.accepted.read("upload 0.zip"), area.accepted.read("upload 0.zip.1")};
  EXPECT_TRUE(std::any_of(filedBytes.begin(), filedBytes.end(),
                          [](const std::string& b) { return drivetest::contains(b, "newer"); }));
  EXPECT_EQ(claimsIn(area), 0u);
  EXPECT_TRUE(area.spoolDir.names().empty());
  EXPECT_TRUE(fs::is_empty(area.state / "service/drive-1/incoming"));
}

// An upload that an earlier form of the service left claimed in a drive's
// upload folder, with the record of its source beside the drive, is checked
// once and filed under its source's name.
TEST(SpoolWatch, UploadLeftInADriveByAnEarlierServiceIsChecked) {
  WatchArea area;
  auto drive = area.state / "service/drive-1";
  fs::create_directories(drive / "incoming");
  {
    std::ofstream upload(drive / "incoming/k3q9zt0a.zip", std::ios::binary);
    upload << cleanZip();
    std::ofstream record(area.state / "service/drive-1.claim");
    record << (area.spoolDir / "left over.zip").string() << '\n';
  }
  Daemon daemon(area.arguments(1), area.out / "daemon.log");
  ASSERT_TRUE(daemon.waitFor([&] { return area.lineCount() >= 1; })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);
  area.expectAllFiledOnce({{"left over.zip", "accepted"}}, 1);
  EXPECT_FALSE(fs::exists(area.state / "service/drive-1.claim"));
  EXPECT_EQ(claimsIn(area), 0u);
}

// The daemon blocks its stop signals to take them from a descriptor; talvo
// and the tools it runs must start without them blocked, or timeout could
// not end a tool that hangs.
TEST(SpoolWatch, TalvoStartsWithNoSignalBlocked) {
  WatchArea area;
  Folder tools;
  // Not a shell script: dash clears the signal mask when it starts.
  tools.write("talvo",
              "#!/usr/bin/python3\n"
              "import sys\n"
              "blocked = [l for l in open('/proc/self/status') if l.startswith('SigBlk')]\n"
              "open('" +
                  (tools / "blocked").string() +
                  "', 'w').write(blocked[0])\n"
                  "import subprocess\n"
                  "upload = sys.argv[1].lower().replace('\\\\', '/')\n"
                  "subprocess.run(['zip', '-z', '-q', upload], stdin=open('comment.asi'), check=True)\n"
                  "print('12-24-2026 01:00:00 ' + sys.argv[1] + ' Has passed inspection...')\n");
  fs::permissions(tools / "talvo", fs::perms::owner_all);
  area.spoolDir.write("GAME.ZIP", cleanZip());
  auto args = area.arguments(1);
  args.insert(args.end(), {"--talvo", (tools / "talvo").string()});
  Daemon daemon(args, area.out / "daemon.log");
  ASSERT_TRUE(daemon.waitFor([&] { return area.lineCount() >= 1; })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);
  EXPECT_EQ(tools.read("blocked"), "SigBlk:\t0000000000000000\n");
}

// Refusals at start change nothing: a spool on another filesystem than the
// drives, a missing default drive, a state folder another service holds.
TEST(SpoolWatch, RefusalsAtStartChangeNothing) {
  if (auto other = otherFilesystem()) {
    WatchArea area;
    auto args = area.arguments(1);
    auto elsewhere = *other / ("talvo-spool-test-" + std::to_string(getpid()));
    fs::create_directory(elsewhere);
    args[0] = elsewhere.string();
    args.insert(args.begin(), "watch");
    Ended ended = spool(args, area.out.path());
    fs::remove(elsewhere);
    EXPECT_EQ(ended.status, 2);
    EXPECT_TRUE(drivetest::contains(ended.output, "another filesystem")) << ended.output;
    EXPECT_FALSE(fs::exists(area.state / "service"));
  }
  {
    WatchArea area;
    fs::remove(area.defaultDrive / "pktest.bat");
    auto args = area.arguments(1);
    args.insert(args.begin(), "watch");
    Ended ended = spool(args, area.out.path());
    EXPECT_EQ(ended.status, 2);
    EXPECT_TRUE(drivetest::contains(ended.output, "no default drive")) << ended.output;
    EXPECT_FALSE(fs::exists(area.state / "service"));
  }
  {
    // One service a spool, whatever its state folder; one service a state
    // folder, whatever its spool.
    WatchArea area;
    Folder otherState, otherSpool;
    Daemon first(area.arguments(1), area.out / "first.log");
    ASSERT_TRUE(first.waitForLog("watching")) << first.logText();
    auto before = entriesOf(area.state.path());
    auto args = area.arguments(1);
    args.insert(args.begin(), "watch");
    args[5] = (otherState / "service").string();
    Ended second = spool(args, area.out.path());
    EXPECT_EQ(second.status, 2);
    EXPECT_TRUE(drivetest::contains(second.output, "is watched by another process")) << second.output;
    EXPECT_FALSE(fs::exists(otherState / "service"));

    args = area.arguments(1);
    args.insert(args.begin(), "watch");
    args[1] = otherSpool.path().string();
    Ended third = spool(args, area.out.path());
    EXPECT_EQ(third.status, 2);
    EXPECT_TRUE(drivetest::contains(third.output, "held by another process")) << third.output;
    EXPECT_EQ(entriesOf(area.state.path()), before);
    EXPECT_EQ(first.stop(), 0);
  }
}

}  // namespace
}  // namespace talvo::spooltest

namespace talvo::spooltest {
namespace {

// A rotation under load, three times over: the JSON file is renamed while
// uploads keep arriving and workers keep writing, then SIGHUP makes the
// service open a new one. Every upload has exactly one whole line in one of
// the files, and each rotation's new file gets lines.
TEST(SpoolWatch, RotationUnderLoadLosesNoJsonLine) {
  WatchArea area;
  Daemon daemon(area.arguments(4), area.out / "daemon.log");
  ASSERT_TRUE(daemon.waitForLog("watching")) << daemon.logText();
  constexpr int kUploads = 48;
  std::jthread uploader([&] {
    for (int i = 0; i < kUploads; ++i) {
      std::string name = "upload-" + std::to_string(i) + ".zip";
      area.spoolDir.write("." + name, cleanZip(std::to_string(i)));
      fs::rename(area.spoolDir / ("." + name), area.spoolDir / name);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto json = area.out / "lines.json";
  auto linesIn = [](const fs::path& file) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };
  std::vector<fs::path> files;
  for (int rotation = 1; rotation <= 3; ++rotation) {
    ASSERT_TRUE(daemon.waitFor([&] { return linesIn(json) > 0; })) << daemon.logText();
    files.push_back(area.out / ("lines.json." + std::to_string(rotation)));
    fs::rename(json, files.back());
    kill(daemon.pid(), SIGHUP);
  }
  uploader.join();
  files.push_back(json);
  auto total = [&] {
    std::size_t sum = 0;
    for (const auto& file : files) sum += linesIn(file);
    return sum;
  };
  ASSERT_TRUE(daemon.waitFor([&] { return total() >= kUploads; })) << daemon.logText();
  EXPECT_GT(daemon.pid(), 0) << "SIGHUP must not end the service";
  EXPECT_EQ(daemon.stop(), 0);

  std::map<std::string, int> linesOf;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(all.empty() || all.back() == '\n');
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      EXPECT_EQ(parsed["verdict"], "passed") << line;
      ++linesOf[fs::path(std::string(parsed["file"])).filename().string()];
    }
  }
  EXPECT_EQ(linesOf.size(), static_cast<std::size_t>(kUploads));
  for (const auto& [name, count] : linesOf) EXPECT_EQ(count, 1) << name;
}

}  // namespace
}  // namespace talvo::spooltest

namespace talvo::spooltest {
namespace {

// A small tmpfs of the test's own, unmounted at the end.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const char* size) {
    point_ = base_ / "fs";
    fs::create_directory(point_);
    mounted_ = mount("talvo-test", point_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  bool mounted() const { return mounted_; }
  fs::path operator/(std::string_view name) const { return point_ / name; }
  // Fills it with one file until only `spare` bytes are left (none: until
  // a write fails).
  void fill(std::size_t spare) const {
    std::ofstream filler(point_ / "filler", std::ios::binary | std::ios::app);
    struct statvfs status {};
    statvfs(point_.c_str(), &status);
    std::size_t free = status.f_bavail * status.f_frsize;
    std::string block(4096, 'x');
    for (std::size_t written = 0; spare == 0 || written + spare < free; written += block.size()) {
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
      filler.flush();
      if (!filler) break;
    }
  }
  void free() const { fs::remove(point_ / "filler"); }

 private:
  Folder base_;
  fs::path point_;
  bool mounted_ = false;
};

// A full disk holds uploads back without losing them: one that cannot be
// claimed stays in the spool, one claimed whose copy cannot be written stays
// a claim; once space is freed both are checked and filed, each with one
// JSON line, without a restart.
TEST(SpoolWatch, FullDiskRetriedOnceSpaceIsBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallFilesystem disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Folder defaultDrive, out;
  copyDefaultDrive(defaultDrive.path());
  for (const char* name : {"spool", "accepted", "rejected", "quarantine"}) fs::create_directory(disk / name);
  Daemon daemon({(disk / "spool").string(), "--workers", "1", "--state", (disk / "state").string(), "--default-drive",
                 defaultDrive.path().string(), "--talvo-command", drivetest::kTalvoCommand, "--talvo",
                 drivetest::kTalvo, "--json", (out / "lines.json").string(), "--accepted", (disk / "accepted").string(),
                 "--rejected", (disk / "rejected").string(), "--quarantine", (disk / "quarantine").string()},
                out / "daemon.log");
  ASSERT_TRUE(daemon.waitForLog("watching")) << daemon.logText();
  auto arrive = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(disk / ("spool/." + name), std::ios::binary) << bytes;
  };
  auto moveIn = [&](const std::string& name) { fs::rename(disk / ("spool/." + name), disk / ("spool/" + name)); };
  auto lineCount = [&] { return fs::exists(out / "lines.json") ? jsonLines(out / "lines.json").size() : 0u; };

  // No space for the claim's record: the uploads wait in the spool.
  arrive("first.zip", cleanZip("first\n"));
  arrive("second.zip", cleanZip("second\n"));
  disk.fill(0);
  moveIn("first.zip");
  moveIn("second.zip");
  ASSERT_TRUE(daemon.waitForLog("spool waiting for space")) << daemon.logText();
  disk.free();
  ASSERT_TRUE(daemon.waitFor([&] { return lineCount() >= 2; })) << daemon.logText();

  // Space for the claim, none for the service's copy: the claim waits.
  std::mt19937 random(7);
  std::string noise(512 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  arrive("big.zip", drivetest::zipArchive({{"noise.bin", noise}}));
  disk.fill(64 * 1024);
  moveIn("big.zip");
  ASSERT_TRUE(daemon.waitForLog("drive-1 waiting for space")) << daemon.logText();
  disk.free();
  ASSERT_TRUE(daemon.waitFor([&] { return lineCount() >= 3; })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);

  std::map<std::string, int> linesOf;
  for (const auto& line : jsonLines(out / "lines.json")) {
    EXPECT_EQ(line["verdict"], "passed") << line;
    ++linesOf[fs::path(std::string(line["file"])).filename().string()];
  }
  EXPECT_EQ(linesOf, (std::map<std::string, int>{{"big.zip", 1}, {"first.zip", 1}, {"second.zip", 1}}));
  for (const char* name : {"first.zip", "second.zip", "big.zip"})
    EXPECT_TRUE(fs::exists(disk / "accepted" / name)) << name;
  EXPECT_TRUE(fs::is_empty(disk / "spool"));
  EXPECT_TRUE(fs::is_empty(disk / "state/claims"));
}

}  // namespace
}  // namespace talvo::spooltest

namespace talvo::spooltest {
namespace {

// watch's drives scan through a resident clamd when the default drive they
// are laid out from names one in its clamd.cfg: the daemon scans each
// drive's files, and the verdicts are those of clamscan.
TEST(SpoolWatch, DrivesScanThroughAResidentClamd) {
  if (drivetest::hostProgram("clamd").empty() || drivetest::hostProgram("clamdscan").empty())
    GTEST_SKIP() << "needs clamd and clamdscan (Debian packages clamav-daemon, clamdscan)";
  drivetest::ClamDaemon clamd;
  WatchArea area;
  area.defaultDrive.write("clamd.cfg", "LocalSocket " + clamd.socket() + "\n");
  std::map<std::string, std::string> folderOf = {{"clean.zip", "accepted"},
                                                 {"infected.zip", "quarantine"},
                                                 {"damaged.zip", "rejected"},
                                                 {"other.zip", "accepted"}};
  area.spoolDir.write("clean.zip", cleanZip());
  area.spoolDir.write("infected.zip", infectedZip());
  area.spoolDir.write("damaged.zip", damagedZip());
  area.spoolDir.write("other.zip", cleanZip("other\n"));
  Daemon daemon(area.arguments(2), area.out / "daemon.log");
  ASSERT_TRUE(daemon.waitFor([&] { return area.lineCount() >= folderOf.size(); })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);

  for (const auto& line : jsonLines(area.out / "lines.json")) {
    std::string name = fs::path(std::string(line["file"])).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(line["verdict"], folderOf[name] == "accepted"   ? "passed"
                               : folderOf[name] == "rejected" ? "failed"
                                                              : "infected");
    if (name == "infected.zip") {
      EXPECT_EQ(line["findings"], std::vector<std::string>{"Eicar-Test-Signature.UNOFFICIAL"});
    }
  }
  for (const auto& [name, folder] : folderOf)
    EXPECT_TRUE(fs::exists((folder == "accepted"   ? area.accepted
                            : folder == "rejected" ? area.rejected
                                                   : area.quarantine) /
                           name))
        << name;
  // The daemon scanned the uploads' copies in the drives.
  EXPECT_TRUE(drivetest::contains(clamd.log(), (area.state / "service/drive-").string())) << clamd.log();
  EXPECT_TRUE(drivetest::contains(clamd.log(), "temp.unz")) << clamd.log();
}

}  // namespace
}  // namespace talvo::spooltest
