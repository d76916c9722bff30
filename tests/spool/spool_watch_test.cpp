#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// A watch service's folders: the spool, its state folder and the operator's.
struct WatchArea {
  Folder spoolDir, state, accepted, rejected, quarantine, out;
  Folder defaultDrive;

  WatchArea() {
    for (const auto& entry : fs::directory_iterator(drivetest::kDriveSource))
      if (!entry.path().filename().string().starts_with("."))
        fs::copy_file(entry.path(), defaultDrive / entry.path().filename().string());
    defaultDrive.write("confine.lst", drivetest::rulesWithZipcheck(defaultDrive.read("confine.lst")));
  }
  std::vector<std::string> arguments(int workers) const {
    return {spoolDir.path().string(), "--workers", std::to_string(workers), "--state", (state / "service").string(),
            "--default-drive", defaultDrive.path().string(), "--talvo-command", drivetest::kTalvoCommand, "--talvo",
            drivetest::kTalvo, "--json", (out / "lines.json").string(), "--accepted", accepted.path().string(),
            "--rejected", rejected.path().string(), "--quarantine", quarantine.path().string()};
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
    std::map<std::string, const Folder*> folders = {{"accepted", &accepted}, {"rejected", &rejected}, {"quarantine", &quarantine}};
    for (const auto& [name, expected] : folderOf) {
      SCOPED_TRACE(name);
      EXPECT_EQ(linesOf[name], 1);
      for (const auto& [folderName, folder] : folders) EXPECT_EQ(folder->names().contains(name), folderName == expected) << folderName;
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

// Stopped while uploads wait, the service leaves them in the spool and checks
// them when it starts again; what a stopped run left in a drive's upload
// folder goes back where it came from. Nothing is lost or filed twice.
TEST(SpoolWatch, StopAndStartAgainLosesNothing) {
  WatchArea area;
  std::map<std::string, std::string> folderOf;
  for (int i = 0; i < 12; ++i) {
    std::string name = "upload " + std::to_string(i) + ".zip";
    area.spoolDir.write(name, i % 3 == 0 ? damagedZip() : cleanZip(std::to_string(i)));
    folderOf[name] = i % 3 == 0 ? "rejected" : "accepted";
  }
  {
    // The first check waits at a gate until the stop has been asked for.
    Folder gate;
    gate.write("gate", "");
    gate.write("talvo", "#!/bin/sh\n"
                        "if [ -e '" + (gate / "gate").string() + "' ]; then\n"
                        "  rm -f '" + (gate / "gate").string() + "'; : >'" + (gate / "started").string() + "'\n"
                        "  while [ ! -e '" + (gate / "go").string() + "' ]; do sleep 0.05; done\n"
                        "fi\n"
                        "exec '" + std::string(drivetest::kTalvo) + "' \"$@\"\n");
    fs::permissions(gate / "talvo", fs::perms::owner_all);
    auto args = area.arguments(1);
    args.insert(args.end(), {"--talvo", (gate / "talvo").string()});
    Daemon daemon(args, area.out / "first.log");
    ASSERT_TRUE(daemon.waitFor([&] { return fs::exists(gate / "started"); })) << daemon.logText();
    kill(daemon.pid(), SIGTERM);
    ASSERT_TRUE(daemon.waitForLog("stopping")) << daemon.logText();
    gate.write("go", "");
    EXPECT_EQ(daemon.stop(), 0);
  }
  // The check under way was finished; the others are still in the spool, untouched.
  ASSERT_EQ(area.lineCount(), 1u);
  EXPECT_EQ(area.spoolDir.names().size(), folderOf.size() - 1);

  // A run ended by force after its claim: the upload was moved into the
  // drive (its source is gone) and the record names the source.
  std::string name = *area.spoolDir.names().begin();
  auto drive = area.state / "service/drive-1";
  fs::rename(area.spoolDir / name, drive / "incoming/k3q9zt0a.zip");
  {
    std::ofstream record(area.state / "service/drive-1.claim");
    record << (area.spoolDir / name).string() << '\n';
  }
  {
    std::ofstream leftover(drive / "TEMP.FIL");
    leftover << "1\r\n";
  }
  Daemon again(area.arguments(1), area.out / "second.log");
  ASSERT_TRUE(again.waitFor([&] { return area.lineCount() >= folderOf.size(); })) << again.logText();
  EXPECT_EQ(again.stop(), 0);
  area.expectAllFiledOnce(folderOf, 1);
  EXPECT_FALSE(fs::exists(area.state / "service/drive-1.claim"));
}

// The daemon blocks its stop signals to take them from a descriptor; talvo
// and the tools it runs must start without them blocked, or timeout could
// not end a tool that hangs.
TEST(SpoolWatch, TalvoStartsWithNoSignalBlocked) {
  WatchArea area;
  Folder tools;
  // Not a shell script: dash clears the signal mask when it starts.
  tools.write("talvo", "#!/usr/bin/python3\n"
                       "import sys\n"
                       "blocked = [l for l in open('/proc/self/status') if l.startswith('SigBlk')]\n"
                       "open('" + (tools / "blocked").string() + "', 'w').write(blocked[0])\n"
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
    WatchArea area;
    Daemon first(area.arguments(1), area.out / "first.log");
    ASSERT_TRUE(first.waitForLog("watching")) << first.logText();
    auto before = entriesOf(area.state.path());
    auto args = area.arguments(1);
    args.insert(args.begin(), "watch");
    Ended second = spool(args, area.out.path());
    EXPECT_EQ(second.status, 2);
    EXPECT_TRUE(drivetest::contains(second.output, "held by another process")) << second.output;
    EXPECT_EQ(entriesOf(area.state.path()), before);
    EXPECT_EQ(first.stop(), 0);
  }
}

}  // namespace
}  // namespace talvo::spooltest
