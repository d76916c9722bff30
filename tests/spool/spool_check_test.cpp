#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// The archive comment's first line, as zip stores it (without the CR).
std::string commentOf(const RealDrive& drive) {
  std::string comment = drive.read("comment.asi");
  return comment.substr(0, comment.find('\r'));
}

struct Upload {
  std::string name;
  std::string bytes;
  std::string verdict;      // as the JSON line says it
  std::string failedCheck;  // empty for none
  std::string folder;       // "accepted", "rejected", "quarantine"
};

// Every kind of upload in one call: each ends in exactly one folder with
// exactly one JSON line, and the drive is clean afterwards.
TEST(SpoolCheck, EachUploadFiledOnceWithOneJsonLine) {
  RealDrive drive;
  Folder spoolDir, accepted, rejected, quarantine, out;
  const std::vector<Upload> uploads = {
      {"clean.zip", cleanZip(), "passed", "", "accepted"},
      {"damaged.zip", damagedZip(), "failed", "File Integrity", "rejected"},
      {"infected upload.zip", infectedZip(), "infected", "Virus Scan", "quarantine"},
      {"climbs out.zip", climbingZip(), "failed", "File Integrity", "rejected"},
      {"link entry.zip", linkZip(), "failed", "File Integrity", "rejected"},
      {"Grüße aus Köln.zip", cleanZip("grüße\n"), "passed", "", "accepted"},
      {"Twin.ZIP", cleanZip("upper\n"), "passed", "", "accepted"},
      {"twin.zip", cleanZip("lower\n"), "passed", "", "accepted"},
      {"-rf.zip", cleanZip("dash\n"), "passed", "", "accepted"},
      {"$(touch pwned) `id`; rm -rf x & %PATH%.zip", cleanZip("shell\n"), "passed", "", "accepted"},
      {"two\nlines.zip", damagedZip(), "failed", "File Integrity", "rejected"},
  };
  std::vector<std::string> arguments = {"check",           "--json",     out.path() / "lines.json", "--accepted",
                                        accepted.path(),   "--rejected", rejected.path(),           "--quarantine",
                                        quarantine.path(), "--drive",    drive.root().string(),     "--"};
  for (const auto& upload : uploads) {
    spoolDir.write(upload.name, upload.bytes);
    arguments.push_back((spoolDir / upload.name).string());
  }
  Ended ended = spool(arguments, spoolDir.path());
  EXPECT_EQ(ended.status, 1) << ended.output;
  // A scan with the bundled test signatures only is weak: one warning, and
  // each line says so.
  bool weak = true;
  for (const char* database : {"main.cvd", "main.cld", "daily.cvd", "daily.cld"})
    weak = weak && !fs::exists(fs::path("/var/lib/clamav") / database);
  std::size_t warnings = 0;
  for (std::size_t at = 0; (at = ended.output.find("warning: no virus database", at)) != std::string::npos; ++at)
    ++warnings;
  EXPECT_EQ(warnings, weak ? 1u : 0u) << ended.output;

  auto lines = jsonLines(out / "lines.json");
  ASSERT_EQ(lines.size(), uploads.size()) << ended.output;
  std::map<std::string, const Folder*> folders = {
      {"accepted", &accepted}, {"rejected", &rejected}, {"quarantine", &quarantine}};
  std::set<std::string> dosNames;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const auto& upload = uploads[i];
    const auto& line = lines[i];
    SCOPED_TRACE(upload.name);
    EXPECT_EQ(line["file"], (spoolDir / upload.name).string());
    EXPECT_EQ(line["verdict"], upload.verdict);
    if (upload.failedCheck.empty()) {
      EXPECT_TRUE(line["failed_check"].is_null());
    } else {
      EXPECT_EQ(line["failed_check"], upload.failedCheck);
    }
    EXPECT_EQ(line["sha256"], sha256(upload.bytes));
    std::string dosName = line["dos_name"];
    EXPECT_TRUE(std::regex_match(dosName, std::regex(R"(INCOMING\\[A-Z0-9]{8}\.ZIP)"))) << dosName;
    dosNames.insert(dosName);
    EXPECT_TRUE(
        std::regex_match(std::string(line["started"]), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_GE(line["seconds"].get<double>(), 0.0);
    EXPECT_EQ(line["weak_scan"], weak);
    EXPECT_EQ(line["filed"], (*folders[upload.folder] / upload.name).string());
    EXPECT_EQ(line["filed_sha256"], sha256(folders[upload.folder]->read(upload.name)));
    for (const auto& [name, folder] : folders)
      EXPECT_EQ(folder->names().contains(upload.name), name == upload.folder) << name;
    if (upload.verdict == "infected") {
      // One finding a file found: the extracted entry, and whatever else of
      // the upload the scan looks at.
      ASSERT_FALSE(line["findings"].empty());
      for (const auto& finding : line["findings"]) EXPECT_EQ(finding, "Eicar-Test-Signature.UNOFFICIAL");
      EXPECT_EQ(quarantine.read(upload.name), upload.bytes);
    } else {
      EXPECT_TRUE(line["findings"].empty());
    }
    if (upload.verdict == "passed") {
      EXPECT_TRUE(drivetest::contains(accepted.read(upload.name), commentOf(drive)));
    }
    if (upload.folder == "rejected") {
      EXPECT_EQ(rejected.read(upload.name), upload.bytes);
    }
  }
  EXPECT_EQ(dosNames.size(), uploads.size());
  EXPECT_FALSE(fs::exists(spoolDir / "pwned"));
  EXPECT_FALSE(fs::exists(drive.root() / "pwned"));
  EXPECT_TRUE(spoolDir.names().empty());
  EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
}

// The exit status and where the upload stays without operator folders, as
// a BBS's tester command uses it: the upload is checked in its place.
TEST(SpoolCheck, ExitStatusAndUploadInPlace) {
  struct Case {
    std::string bytes;
    int status;
    bool stays;
  };
  const std::vector<Case> cases = {{cleanZip(), 0, true}, {damagedZip(), 1, true}, {infectedZip(), 1, false}};
  for (const auto& c : cases) {
    RealDrive drive;
    Folder spoolDir;
    spoolDir.write("UPLOAD.ZIP", c.bytes);
    // As a BBS runs it, "talvo-spool check %f", with the drive in TALVO_ROOT.
    Ended ended = spool({"check", "UPLOAD.ZIP"}, spoolDir.path(), {"TALVO_ROOT=" + drive.root().string()});
    EXPECT_EQ(ended.status, c.status) << ended.output;
    EXPECT_EQ(spoolDir.names().contains("UPLOAD.ZIP"), c.stays);
    if (c.status == 0) {
      EXPECT_TRUE(drivetest::contains(spoolDir.read("UPLOAD.ZIP"), commentOf(drive)));
    }
    if (c.status == 1 && c.stays) {
      EXPECT_EQ(spoolDir.read("UPLOAD.ZIP"), c.bytes);
    }
    EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
  }
}

// On a terminal the operator sees what talvo said (its lines, read for the
// outcome, are shown there after the run), and the JSON line goes to
// standard output.
TEST(SpoolCheck, ScreenShowsOnTheTerminal) {
  RealDrive drive;
  Folder spoolDir;
  spoolDir.write("GAME.ZIP", cleanZip());
  testkit::Launch launch;
  launch.argv = {kSpool, "check", "--json", "-", "--drive", drive.root().string(), "GAME.ZIP"};
  launch.environment = spoolEnvironment();
  launch.workingDirectory = spoolDir.path();
  launch.output = testkit::StandardOutput::File;
  launch.input = testkit::StandardInput::Null;
  testkit::PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), std::optional<int>(0)) << terminal.dump();
  EXPECT_TRUE(drivetest::contains(terminal.dump(), " Has passed inspection...")) << terminal.dump();
  auto output = terminal.output();
  EXPECT_TRUE(drivetest::contains(output, R"("verdict":"passed")")) << output;
}

// A host name that is not UTF-8 (Latin-1 here) is checked and filed under
// its own bytes; its JSON line stays valid JSON, the bytes shown as U+FFFD.
TEST(SpoolCheck, NameThatIsNotUtf8) {
  RealDrive drive;
  Folder spoolDir, accepted, out;
  const std::string name = "caf\xe9 cr\xe8me.zip";
  spoolDir.write(name, cleanZip());
  Ended ended = spool({"check", "--json", (out / "lines.json").string(), "--accepted", accepted.path().string(),
                       "--drive", drive.root().string(), name},
                      spoolDir.path());
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(accepted.names(), std::set<std::string>{name});
  auto lines = jsonLines(out / "lines.json");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], "caf\uFFFD cr\uFFFDme.zip");
  EXPECT_EQ(lines[0]["verdict"], "passed");
}

// A run without a verdict (the integrity test cannot run) gives exit status
// 2 and the fatal report's message, and leaves nothing that would stop the
// next upload: leftovers of an earlier failed run are cleared first too.
TEST(SpoolCheck, NoVerdictThenNextUploadStillChecked) {
  RealDrive drive;
  Folder spoolDir, rejected, out;
  spoolDir.write("first.zip", cleanZip());
  spoolDir.write("second.zip", cleanZip());
  drive.edit("pktest.bat", "unzip -t", "no-such-unzip -t");
  Ended first = spool({"check", "--json", (out / "lines.json").string(), "--rejected", rejected.path().string(),
                       "--drive", drive.root().string(), "first.zip"},
                      spoolDir.path());
  EXPECT_EQ(first.status, 2) << first.output;
  auto lines = jsonLines(out / "lines.json");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["verdict"], "none");
  EXPECT_EQ(lines[0]["message"], "The integrity test could not run: no verdict. (talvo: File not found)");
  EXPECT_EQ(rejected.read("first.zip"), cleanZip());
  EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);

  drive.edit("pktest.bat", "no-such-unzip -t", "unzip -t");
  // What a run stopped from outside leaves behind.
  drive.write("90210/LEFT.TXT", "x");
  drive.write("90218/y.xxx", "y");
  drive.write("TEMP.FIL", "1");
  drive.write("temp.fi1", "1");
  drive.write("mcscan.log", "old findings");
  Ended second = spool({"check", "--drive", drive.root().string(), "second.zip"}, spoolDir.path());
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
}

// Refusals change nothing: an upload on another filesystem than the drive
// (neither a link nor a rename can reach it), a link in the spool, a
// missing drive.
TEST(SpoolCheck, RefusalsChangeNothing) {
  RealDrive drive;
  Folder out;
  if (auto other = otherFilesystem()) {
    auto elsewhere = *other / ("talvo-spool-test-" + std::to_string(getpid()) + ".zip");
    {
      std::ofstream file(elsewhere, std::ios::binary);
      file << cleanZip();
    }
    Ended ended =
        spool({"check", "--json", (out / "lines.json").string(), "--drive", drive.root().string(), elsewhere.string()},
              out.path());
    EXPECT_EQ(ended.status, 2);
    EXPECT_TRUE(drivetest::contains(ended.output, "another filesystem")) << ended.output;
    EXPECT_EQ(drive.log(), "");
    EXPECT_TRUE(fs::exists(elsewhere));
    fs::remove(elsewhere);
    auto lines = jsonLines(out / "lines.json");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["verdict"], "none");
    EXPECT_TRUE(lines[0]["dos_name"].is_null());
  }

  Folder spoolDir;
  fs::create_symlink("/etc/passwd", spoolDir / "passwd.zip");
  Ended ended = spool({"check", "--drive", drive.root().string(), "passwd.zip"}, spoolDir.path());
  EXPECT_EQ(ended.status, 2);
  EXPECT_TRUE(drivetest::contains(ended.output, "is a link")) << ended.output;
  EXPECT_TRUE(fs::is_symlink(spoolDir / "passwd.zip"));
  EXPECT_TRUE(!fs::exists(drive.root() / "incoming") || fs::is_empty(drive.root() / "incoming"));

  ended = spool({"check", "--drive", (spoolDir / "no-drive").string(), "passwd.zip"}, spoolDir.path());
  EXPECT_EQ(ended.status, 2);
  EXPECT_TRUE(drivetest::contains(ended.output, "no drive")) << ended.output;
}

// talvo gets the held drive's lock handed down: the descriptor it is told
// of holds the lock already, while a lock of its own on the drive would wait.
TEST(SpoolCheck, DriveLockHandedDownToTalvo) {
  RealDrive drive;
  Folder spoolDir, tools;
  spoolDir.write("GAME.ZIP", cleanZip());
  // A stand-in for talvo that reports what it holds, then stamps and passes
  // the upload.
  tools.write("talvo",
              "#!/bin/sh\n"
              "flock -n \"$TALVO_DRIVE_LOCK_FD\" && echo handed-down >lock.txt\n"
              "flock -n . true || echo drive-held >>lock.txt\n"
              "zip -z -q \"$(printf '%s' \"$1\" | tr 'A-Z\\\\' 'a-z/')\" <comment.asi\n"
              // printf, not echo: dash's echo reads the name's backslash as an escape.
              "printf '%s\\n' \"12-24-2026 01:00:00 $1 Has passed inspection...\"\n");
  fs::permissions(tools / "talvo", fs::perms::owner_all);
  Ended ended = spool({"check", "--talvo", (tools / "talvo").string(), "--drive", drive.root().string(), "GAME.ZIP"},
                      spoolDir.path());
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(drive.read("lock.txt"), "handed-down\ndrive-held\n");
}

// A drive that another process holds is waited for, and the wait is told.
TEST(SpoolCheck, WaitsForADriveAnotherProcessHolds) {
  RealDrive drive;
  Folder spoolDir, out;
  spoolDir.write("GAME.ZIP", cleanZip());
  int held = open(drive.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Daemon check({kSpool, "check", "--drive", drive.root().string(), (spoolDir / "GAME.ZIP").string()}, out / "check.log",
               Daemon::Program);
  ASSERT_TRUE(check.waitForLog("is held by another process: waiting for it")) << check.logText();
  EXPECT_EQ(drive.log(), "");
  close(held);
  EXPECT_EQ(check.wait(), 0) << check.logText();
  EXPECT_TRUE(drivetest::contains(drive.log(), "Has Passes Inspection..."));
}

// A pass is complete only with its stamp: when the stamp fails, talvo still
// says the upload passed (its screen and log are its own), but talvo-spool
// gives no verdict and files the upload as rejected, also when the upload
// came carrying the very comment that the stamp would have written.
TEST(SpoolCheck, FailedStampIsNoVerdict) {
  RealDrive reference;
  const std::string alreadyStamped = stampedLike(cleanZip(), reference.path("comment.asi"));
  for (const auto& bytes : {cleanZip(), alreadyStamped}) {
    SCOPED_TRACE(bytes == alreadyStamped ? "carries the comment" : "plain");
    RealDrive drive;
    Folder spoolDir, accepted, rejected, out;
    spoolDir.write("game.zip", bytes);
    // zip is pointed at a file that is not there: it fails, with its error on the screen.
    drive.edit("pkzip.bat", "zip -z -q %TALVOUP%", "zip -z -q %TALVOUP%.gone");
    Ended ended = spool({"check", "--json", (out / "lines.json").string(), "--accepted", accepted.path().string(),
                         "--rejected", rejected.path().string(), "--drive", drive.root().string(), "game.zip"},
                        spoolDir.path());
    EXPECT_EQ(ended.status, 2) << ended.output;
    EXPECT_TRUE(drivetest::contains(ended.output, "talvo passed the upload, but the stamp wrote no new archive"))
        << ended.output;
    EXPECT_TRUE(drivetest::contains(drive.log(), "Has Passes Inspection..."));
    auto lines = jsonLines(out / "lines.json");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["verdict"], "none");
    EXPECT_EQ(lines[0]["sha256"], sha256(bytes));
    EXPECT_TRUE(accepted.names().empty());
    EXPECT_EQ(rejected.read("game.zip"), bytes);
    EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
  }
}

// The drive's upload folder is used whatever the case of its name; a drive
// with two of them (the resolver would match every upload to both) is
// refused before anything is claimed.
TEST(SpoolCheck, UploadFolderInAnyCase) {
  struct Case {
    std::vector<std::string> folders;
    int status;
  };
  const std::vector<Case> cases = {{{"INCOMING"}, 0}, {{"Incoming"}, 0}, {{"INCOMING", "incoming"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders[0] + (c.folders.size() > 1 ? " and " + c.folders[1] : ""));
    RealDrive drive;
    Folder spoolDir, accepted;
    fs::remove(drive.path("incoming"));
    for (const auto& folder : c.folders) fs::create_directory(drive.path(folder));
    spoolDir.write("game.zip", cleanZip());
    Ended ended = spool({"check", "--accepted", accepted.path().string(), "--drive", drive.root().string(), "game.zip"},
                        spoolDir.path());
    EXPECT_EQ(ended.status, c.status) << ended.output;
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(drive.root()))
      if (entry.is_directory() && !entry.path().filename().string().starts_with("."))
        folders.insert(entry.path().filename());
    EXPECT_EQ(folders, std::set<std::string>(c.folders.begin(), c.folders.end()));
    if (c.status == 0) {
      EXPECT_EQ(accepted.read("game.zip"), stampedLike(cleanZip(), drive.path("comment.asi")));
      EXPECT_TRUE(fs::is_empty(drive.path(c.folders[0])));
    } else {
      EXPECT_TRUE(drivetest::contains(ended.output, "has two upload folders, ")) << ended.output;
      EXPECT_EQ(spoolDir.read("game.zip"), cleanZip());
      EXPECT_FALSE(fs::exists(drive.path(".talvo-spool")));
    }
  }
}

}  // namespace
}  // namespace talvo::spooltest
