// The virus scan through a resident ClamAV daemon of the test's own, against
// clamscan on a drive where no daemon answers: the same verdicts, and no
// pass when the daemon fails.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/drive/clam_daemon.h"
#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

std::string masked(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '#';
  return text;
}

// What the scan is given: the work directory's files and the upload's copy.
struct ScanCase {
  const char* what;
  std::vector<ZipEntry> work;
  std::string upload;
  bool tooBig;  // a file in the work directory over the scanners' 100 MiB file limit
  std::optional<char> verdict;
};

void layOut(const RealDrive& drive, const ScanCase& c) {
  std::filesystem::create_directory(drive.path("90210"));
  for (const auto& file : c.work) drive.write("90210/" + file.name, file.data);
  if (c.tooBig) {
    std::ofstream big(drive.path("90210/big.iso"), std::ios::binary);
    big.seekp((101 << 20) - 1);
    big.put('\0');
  }
  drive.write("temp.unz", c.upload);
}

TEST(DaemonScan, GivesTheVerdictsOfClamscan) {
  const std::string clean = zipArchive({{"readme.txt", "hello\n"}});
  const std::vector<ScanCase> cases = {
      {"clean", {{"readme.txt", "hello\n"}}, clean, false, '0'},
      {"the test file extracted", {{"readme.txt", "hello\n"}, {"eicar.com", eicar()}}, clean, false, '1'},
      {"the test file in the upload only",
       {{"readme.txt", "hello\n"}},
       zipArchive({{"readme.txt", "hello\n"}, {"hidden.com", eicar()}}),
       false,
       '1'},
      {"an encrypted entry",
       {{"readme.txt", "hello\n"}},
       zipArchive({{"secret.txt", "not really encrypted\n", 0100644, 3, 1}}),
       false,
       '1'},
      {"a damaged archive", {{"readme.txt", "hello\n"}}, clean.substr(0, clean.size() / 2), false, '0'},
      {"a file too big to scan whole", {{"readme.txt", "hello\n"}}, clean, true, std::nullopt},
  };
  ClamDaemon daemon;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive resident, local;
    resident.useDaemon(daemon.socket());
    // A drive that names a daemon that does not answer scans with clamscan.
    local.useDaemon(local.path("no-clamd.sock").string());
    layOut(resident, c);
    layOut(local, c);

    auto throughDaemon = resident.command("mcscan.bat");
    auto withClamscan = local.command("mcscan.bat");

    EXPECT_EQ(verdict(resident, "temp.fi1"), c.verdict) << throughDaemon.output;
    EXPECT_EQ(verdict(local, "temp.fi1"), c.verdict) << withClamscan.output;
    // The daemon did the scan; clamscan was not asked.
    EXPECT_TRUE(contains(daemon.log(), resident.path("temp.unz").string())) << daemon.log();
    EXPECT_FALSE(contains(throughDaemon.output, "clamscan")) << throughDaemon.output;
    for (const auto* drive : {&resident, &local})
      for (const char* left : {"mcscan.log", "clamd.chk", "temp.unz", "scantemp"}) EXPECT_FALSE(drive->exists(left));
  }
}

TEST(DaemonScan, WholeCheckRunsEndAsWithClamscan) {
  std::string damaged = zipArchive({{"readme.txt", "hello, a sound text\n"}});
  damaged[30 + 10 + 3] ^= 0x20;  // a byte of the entry's data: its CRC no longer matches
  const std::vector<std::pair<const char*, std::string>> uploads = {
      {"CLEAN.ZIP", zipArchive({{"readme.txt", "hello\n"}, {"docs/guide.txt", "more\n"}})},
      {"INFECTED.ZIP", zipArchive({{"readme.txt", "hello\n"}, {"tools/eicar.com", eicar()}})},
      {"DAMAGED.ZIP", damaged},
      {"LOCKED.ZIP", zipArchive({{"secret.txt", "not really encrypted\n", 0100644, 3, 1}})},
  };
  const std::vector<std::string> expected = {
      "##-##-#### ##:##:## INCOMING\\CLEAN.ZIP Has Passes Inspection...\r\n",
      "INCOMING\\INFECTED.ZIP Was infected With A Virus\r\n##-##-#### ##:##:## Failed Check INCOMING\\INFECTED.ZIP "
      "Virus Scan\r\n",
      "##-##-#### ##:##:## Failed Check INCOMING\\DAMAGED.ZIP File Integrity\r\n",
      "##-##-#### ##:##:## Failed Check INCOMING\\LOCKED.ZIP File Integrity\r\n",
  };
  ClamDaemon daemon;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const auto& [name, bytes] = uploads[i];
    SCOPED_TRACE(name);
    RealDrive resident, local;
    resident.useDaemon(daemon.socket());
    resident.upload(name, bytes);
    local.upload(name, bytes);

    auto throughDaemon = resident.talvo(std::string("INCOMING\\") + name);
    auto withClamscan = local.talvo(std::string("INCOMING\\") + name);

    EXPECT_EQ(masked(resident.log()), expected[i]) << throughDaemon.output;
    EXPECT_EQ(masked(local.log()), expected[i]) << withClamscan.output;
    EXPECT_EQ(resident.uploaded(name), local.uploaded(name));
  }
  EXPECT_TRUE(contains(daemon.log(), "Eicar")) << daemon.log();
}

// A daemon that passes an encrypted or over-size file as clean would pass an
// unscanned upload: it is not used, and clamscan scans as if there were none.
TEST(DaemonScan, DaemonThatDoesNotReportWhatItCannotScanIsNotUsed) {
  for (ClamDaemon::Settings settings : {ClamDaemon::Settings{false, true}, ClamDaemon::Settings{true, false}}) {
    SCOPED_TRACE(settings.alertEncrypted ? "no alert for files over its limits" : "no alert for encrypted files");
    ClamDaemon daemon(settings);
    RealDrive drive;
    drive.useDaemon(daemon.socket());
    layOut(drive, {"", {{"readme.txt", "hello\n"}}, zipArchive({{"secret.txt", "x\n", 0100644, 3, 1}}), true, {}});

    auto run = drive.command("mcscan.bat");

    // clamscan found the encrypted entry, which the daemon would have passed.
    EXPECT_EQ(verdict(drive, "temp.fi1"), '1') << run.output;
    EXPECT_TRUE(contains(run.output, "clamd does not report encrypted or over-size files")) << run.output;
    EXPECT_FALSE(contains(daemon.log(), drive.path("temp.unz").string())) << daemon.log();
  }
}

TEST(DaemonScan, DaemonThatStopsAnsweringMidScanLeavesNoVerdict) {
  struct Case {
    const char* what;
    bool killed;  // else it hangs, and the scan's time limit (made 1 s here) ends the wait
  };
  for (const Case& c : {Case{"killed", true}, Case{"hung", false}}) {
    SCOPED_TRACE(c.what);
    ClamDaemon daemon;
    RealDrive drive;
    drive.useDaemon(daemon.socket());
    ToolBox box;
    box.link({"test", "grep", "awk", "clamscan"});
    // The real talvo-clamdscan. For the scan itself (not the probes) it first
    // lets the test stop the daemon, then sends its request, which the
    // stopped daemon takes in but cannot answer, and tells the test so.
    // The marks lie outside the drive, which is read-only to host programs.
    const std::filesystem::path notes = drive.notes();
    const std::string marks = notes.string();
    const std::string scanner = std::string(kZipcheckDir) + "/talvo-clamdscan";
    box.fake("talvo-clamdscan",
             "PATH=/usr/bin:/bin\n"
             "case \"$*\" in *clamdenc.zip*) exec '" +
                 scanner +
                 "' \"$@\" ;; esac\n"
                 ": >'" +
                 marks +
                 "/scan.begins'\n"
                 "i=0; while [ ! -e '" +
                 marks +
                 "/daemon.stopped' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                 "(sleep 1; : >'" +
                 marks +
                 "/request.sent') &\n"
                 "exec '" +
                 scanner + "' \"$@\"\n");
    drive.setPath(box.directory());
    if (!c.killed)
      drive.edit("mcscan.bat", "TALVO_TIME_LIMIT=900\r\ntalvo-clamdscan", "TALVO_TIME_LIMIT=1\r\ntalvo-clamdscan");
    layOut(drive, {"", {{"readme.txt", "hello\n"}}, zipArchive({{"readme.txt", "hello\n"}}), false, '0'});

    std::thread stopper([&] {
      auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
      auto waitFor = [&](const char* mark) {
        while (!std::filesystem::exists(notes / mark) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      };
      waitFor("scan.begins");
      daemon.signal(SIGSTOP);
      std::ofstream(notes / "daemon.stopped").flush();
      if (!c.killed) return;
      waitFor("request.sent");
      daemon.signal(SIGKILL);
    });
    auto run = drive.command("mcscan.bat");
    stopper.join();

    ASSERT_TRUE(std::filesystem::exists(notes / "scan.begins")) << run.output;
    ASSERT_TRUE(std::filesystem::exists(notes / "daemon.stopped")) << run.output;
    EXPECT_EQ(verdict(drive, "temp.fi1"), std::nullopt) << run.output;
    EXPECT_TRUE(contains(run.output, c.killed ? "The virus scan could not run: no verdict."
                                              : "The virus scan ran out of time: no verdict."))
        << run.output;
    EXPECT_FALSE(drive.exists("temp.unz"));
  }
}

}  // namespace
}  // namespace talvo::drivetest
