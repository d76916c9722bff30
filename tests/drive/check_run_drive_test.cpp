// The built talvo over real uploads on the default drive, with the host's
// real Info-ZIP and ClamAV doing the work.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

// The date and time of a record, once its digits are masked.
const std::string kStamp = "##-##-#### ##:##:##";

// The text with every digit replaced by #, so that records compare whatever the clock said.
std::string masked(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '#';
  return text;
}

std::string cleanArchive() {
  return zipArchive({
      {"readme.txt", "A harmless text file.\n"},
      {"docs/guide.txt", "Stored in a folder.\n"},
      {"a/same.txt", "first of two with one name\n"},
      {"b/same.txt", "second of two with one name\n"},
      {"locked.txt", "read-only\n", 0100444},
  });
}

bool passed(const RealDrive& drive, const Ended& run, const std::string& name) {
  return contains(run.output, name + " Has passed inspection...") &&
         masked(drive.log()) == kStamp + " " + name + " Has Passes Inspection...\r\n";
}

bool nothingLeftBehind(const RealDrive& drive) {
  for (const char* left : {"90210", "90218", "temp.fil", "temp.fi1", "temp.lst"})
    if (drive.exists(left)) return false;
  return true;
}

TEST(RealTools, CleanUploadPassesAndCarriesTheComment) {
  RealDrive drive;
  drive.upload("clean.zip", cleanArchive());

  auto run = drive.talvo("INCOMING\\clean.zip");

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(passed(drive, run, "INCOMING\\CLEAN.ZIP")) << run.output << drive.log();
  EXPECT_TRUE(nothingLeftBehind(drive)) << run.output;
  // Without the system's database the scan says that it is weak.
  bool database = false;
  for (const char* file : {"main.cvd", "main.cld", "daily.cvd", "daily.cld"})
    database = database || std::filesystem::exists(std::filesystem::path("/var/lib/clamav") / file);
  EXPECT_EQ(contains(run.output, "No virus database is installed: only the bundled test signatures are used."),
            !database)
      << run.output;
  auto comment = runProgram({hostProgram("unzip").string(), "-z", drive.path("incoming/clean.zip").string()},
                            drive.environment(), drive.root());
  EXPECT_TRUE(contains(comment.output, "This archive passed the upload check")) << comment.output;
  // The comment is all that changed: the entries are still there and sound.
  auto test = runProgram({hostProgram("unzip").string(), "-tqq", drive.path("incoming/clean.zip").string()},
                         drive.environment(), drive.root());
  EXPECT_EQ(test.status, 0) << test.output;
}

TEST(RealTools, LowerCaseUploadOnDiskIsFoundWhateverCaseItIsGivenIn) {
  for (const char* given : {"incoming\\game.zip", "INCOMING\\GAME.ZIP", "Incoming\\Game.Zip"}) {
    SCOPED_TRACE(given);
    RealDrive drive;
    drive.upload("game.zip", cleanArchive());
    auto run = drive.talvo(given);
    EXPECT_TRUE(passed(drive, run, "INCOMING\\GAME.ZIP")) << run.output;
    EXPECT_TRUE(nothingLeftBehind(drive));
  }
}

// Two uploads whose names differ only in case are one DOS name: whichever
// spelling is checked, neither is taken for the other, the infected one
// is not passed or stamped and the clean one is not deleted.
TEST(RealTools, CaseTwinsInTheUploadFolderNeverStandInForEachOther) {
  const std::string infected = zipArchive({{"eicar.com", eicar()}});
  const std::string clean = cleanArchive();
  for (const char* given : {"INCOMING\\evil.zip", "INCOMING\\EVIL.ZIP"}) {
    SCOPED_TRACE(given);
    RealDrive drive;
    drive.upload("evil.zip", infected);
    drive.upload("EVIL.ZIP", clean);
    auto run = drive.talvo(given);
    EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\EVIL.ZIP File Integrity")) << run.output;
    EXPECT_EQ(drive.read("incoming/evil.zip"), infected);
    EXPECT_EQ(drive.read("incoming/EVIL.ZIP"), clean);
  }
}

TEST(RealTools, DamagedUploadFailsTheIntegrityTest) {
  std::string clean = cleanArchive();
  std::string crcError = zipArchive({{"data.txt", std::string(200, 'x')}});
  crcError[30 + 8 + 50] = 'y';  // a byte of the stored data: the CRC no longer matches
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"an empty archive", zipArchive({})},
      {"not an archive", "This is a plain text file, not an archive.\n"},
      {"a truncated archive", clean.substr(0, clean.size() / 2)},
      {"a CRC error", crcError},
      {"an empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("bad.zip", c.bytes);

    auto run = drive.talvo("INCOMING\\BAD.ZIP");

    EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\BAD.ZIP File Integrity")) << run.output;
    EXPECT_EQ(masked(drive.log()), kStamp + " Failed Check INCOMING\\BAD.ZIP File Integrity\r\n");
    EXPECT_EQ(drive.read("temp.fil").substr(0, 1), "1");
    EXPECT_TRUE(drive.uploaded("bad.zip"));
    EXPECT_TRUE(std::filesystem::is_empty(drive.path("90210")));
  }
}

TEST(RealTools, InfectedUploadIsDeletedAndLogged) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  std::vector<Case> cases = {
      {"the test file at the top", {{"readme.txt", "hello\n"}, {"eicar.com", eicar()}}},
      {"the test file in a folder", {{"tools/deep/eicar.com", eicar()}}},
      {"the test file in an archive inside the archive", {{"inner.zip", zipArchive({{"eicar.com", eicar()}})}}},
      {"the test file behind a harmless file of the same name",
       {{"a/file.com", "harmless\n"}, {"b/file.com", eicar()}, {"c/file.com", "harmless too\n"}}},
  };
  // ClamAV's own test file, when its package is installed.
  const std::filesystem::path clamTestFile = "/usr/share/clamav-testfiles/clam.exe";
  if (std::filesystem::exists(clamTestFile)) {
    testkit::TempDrive source;
    std::filesystem::copy_file(clamTestFile, source.path("clam.exe"));
    cases.push_back({"ClamAV's test file", {{"clam.exe", source.read("clam.exe")}}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("infected.zip", zipArchive(c.entries));

    auto run = drive.talvo("INCOMING\\infected.zip");

    EXPECT_TRUE(contains(run.output, "INCOMING\\INFECTED.ZIP Has been Deleted!")) << run.output;
    EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\INFECTED.ZIP Virus Scan"));
    EXPECT_EQ(masked(drive.log()), "INCOMING\\INFECTED.ZIP Was infected With A Virus\r\n" + kStamp +
                                       " Failed Check INCOMING\\INFECTED.ZIP Virus Scan\r\n");
    EXPECT_FALSE(drive.uploaded("infected.zip"));
  }
}

TEST(RealTools, NamesLikeToolOptionsNeitherHideAnUploadNorChangeTheTools) {
  // Uploads named like the tools' options, or lying beside such uploads: the
  // options stay options and the upload is still tested, extracted and scanned.
  struct Case {
    const char* upload;
    std::vector<const char*> beside;
  };
  const std::vector<Case> cases = {
      {"-v", {}},
      {"-h", {}},
      {"up.zip", {"-j", "-d", "-b", "-p", "-qq", "--alert-encrypted", "-e", "^l"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload);
    RealDrive drive;
    for (const char* name : c.beside) drive.upload(name, cleanArchive());
    drive.upload(c.upload, zipArchive({{"readme.txt", "hello\n"}, {"eicar.com", eicar()}}));
    std::string given = std::string("INCOMING\\") + c.upload;
    for (char& ch : given) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    auto run = drive.talvo(given);

    EXPECT_TRUE(contains(run.output, given + " Has been Deleted!")) << run.output;
    EXPECT_FALSE(drive.uploaded(c.upload));
    for (const char* name : c.beside) EXPECT_TRUE(drive.uploaded(name)) << name;
  }
}

TEST(RealTools, HostileArchiveNeverPassesAndWritesNothingOutsideTheWorkDirectory) {
  testkit::TempDrive outside;
  const std::string out = outside.root().string();
  const std::string outsideName = outside.root().filename().string();
  // A real encrypted archive, made by Info-ZIP zip.
  testkit::TempDrive maker;
  maker.write("secret.txt", "a secret\n");
  auto made = runProgram({hostProgram("zip").string(), "-q", "-P", "password", "encrypted.zip", "secret.txt"},
                         testkit::environmentWith({}), maker.root());
  ASSERT_EQ(made.status, 0) << made.output;

  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"entries that climb out with ../",
       zipArchive({{"ok.txt", "ok\n"}, {"../escaped.txt", "x"}, {"../../" + outsideName + "/escaped.txt", "x"}})},
      {"an entry that climbs out with ..\\", zipArchive({{"..\\..\\" + outsideName + "\\escaped.txt", "x"}})},
      {"an absolute path", zipArchive({{"ok.txt", "ok\n"}, {out + "/absolute.txt", "x"}})},
      {"a link pointing outside, then a file written through it",
       zipArchive({linkEntry("out", out), {"out/through.txt", "x"}})},
      {"a link to a file outside, then a file of its name",
       zipArchive({linkEntry("victim", out + "/victim.txt"), {"victim", "x"}})},
      {"an encrypted entry", maker.read("encrypted.zip")},
      {"overlapping entries (a zip bomb)",
       overlappingZip({"a.txt", std::string(4096, 'A')}, {"a.txt", "b.txt", "c.txt", "d.txt"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("hostile.zip", c.bytes);

    auto run = drive.talvo("INCOMING\\HOSTILE.ZIP");

    EXPECT_FALSE(contains(run.output, "Has passed inspection")) << run.output;
    EXPECT_FALSE(contains(drive.log(), "Has Passes Inspection"));
    EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\HOSTILE.ZIP File Integrity")) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
    EXPECT_FALSE(drive.exists("escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(drive.root().parent_path() / "escaped.txt"));
    EXPECT_TRUE(drive.uploaded("hostile.zip"));
  }
}

// Real unzip in place of the host's, except for the extraction proper (the
// second flat extraction of the run; the first is the integrity test's
// trial), which runs this shell text instead, with $work the work directory.
std::function<void(RealDrive&, ToolBox&)> extractionThat(std::string action) {
  return [action](RealDrive& drive, ToolBox& box) {
    std::vector<std::string> tools;
    for (const auto& t : kDriveTools)
      if (t != "unzip") tools.push_back(t);
    box.link(tools);
    // Counted beside the drive, in a folder that the drive's ruleset lets
    // the confined tools write.
    const std::string count = (drive.notes() / "extractions").string();
    // The trial extraction touches the upload (a new change time, as any
    // write would give it), so that the extraction cannot keep what the
    // trial extracted and extracts again: that one is the faulty one.
    box.fake("unzip",
             "PATH=/usr/bin:/bin\n"
             "if [ \"$1\" = -j ]; then\n"
             "  echo x >>'" +
                 count +
                 "'\n"
                 "  if [ \"$(wc -l <'" +
                 count +
                 "')\" -ge 2 ]; then\n"
                 "    for work; do :; done\n"
                 "    " +
                 action +
                 "\n"
                 "    exit $?\n"
                 "  fi\n"
                 "  prev=; for a; do [ \"$a\" = -d ] && upload=$prev; prev=$a; done\n"
                 "  /usr/bin/unzip \"$@\" || exit $?\n"
                 "  touch \"$upload\"\n"
                 "  exit $?\n"
                 "fi\n"
                 "exec /usr/bin/unzip \"$@\"\n");
    drive.setPath(box.directory());
  };
}

TEST(RealTools, ToolThatCannotRunStopsTheRunInsteadOfPassingOrDeleting) {
  struct Case {
    const char* what;
    std::function<void(RealDrive&, ToolBox&)> arrange;
  };
  auto pathWithout = [](const std::string& missing) {
    return [missing](RealDrive& drive, ToolBox& box) {
      std::vector<std::string> tools;
      for (const auto& t : kDriveTools)
        if (t != missing) tools.push_back(t);
      box.link(tools);
      drive.setPath(box.directory());
    };
  };
  const std::vector<Case> cases = {
      {"no unzip on PATH", pathWithout("unzip")},
      {"no clamscan on PATH", pathWithout("clamscan")},
      {"a missing findings script",
       [](RealDrive& drive, ToolBox&) { std::filesystem::remove(drive.path("realfind.awk")); }},
      {"a tester that the batch file names wrongly",
       [](RealDrive& drive, ToolBox&) { drive.edit("pktest.bat", "unzip -t", "unzip-gone -t"); }},
      {"a scanner that the batch file names wrongly",
       [](RealDrive& drive, ToolBox&) { drive.edit("mcscan.bat", "\r\nclamscan -r", "\r\nclamscan-gone -r"); }},
      {"a broken signature file", [](RealDrive& drive, ToolBox&) { drive.write("talvo.hdb", "not:a signature\n"); }},
      {"a missing pattern file", [](RealDrive& drive, ToolBox&) { std::filesystem::remove(drive.path("unsafe.pat")); }},
      {"a tester that hangs",
       [](RealDrive& drive, ToolBox& box) {
         box.link({"timeout", "grep", "test", "awk", "find", "clamscan", "zip"});
         box.fake("unzip", "exec /bin/sleep 600\n");
         drive.setPath(box.directory());
         drive.edit("pktest.bat", "TALVO_TIME_LIMIT=300\r\nunzip -t", "TALVO_TIME_LIMIT=1\r\nunzip -t");
       }},
      {"no awk on PATH", pathWithout("awk")},
      {"no find on PATH", pathWithout("find")},
      {"an extraction that fails", extractionThat("exit 9")},
      {"an extraction that is killed", extractionThat("kill -9 $$")},
      {"an extraction that hangs",
       [](RealDrive& drive, ToolBox& box) {
         extractionThat("exec sleep 600")(drive, box);
         drive.edit("pkunzipb.bat", "TALVO_TIME_LIMIT=300\r\nunzip -j", "TALVO_TIME_LIMIT=1\r\nunzip -j");
       }},
      {"an extraction that leaves a link that no listing shows",
       extractionThat("/usr/bin/unzip \"$@\" && ln -s /etc/passwd \"$work/passwd\"")},
      {"an extraction that leaves an entry out", extractionThat("/usr/bin/unzip \"$@\" && rm -f \"$work/eicar.com\"")},
      {"a scanner that hangs",
       [](RealDrive& drive, ToolBox& box) {
         box.link({"timeout", "unzip", "grep", "test", "awk", "find", "zip"});
         box.fake("clamscan", "exec /bin/sleep 600\n");
         drive.setPath(box.directory());
         drive.edit("mcscan.bat", "TALVO_TIME_LIMIT=900\r\nclamscan", "TALVO_TIME_LIMIT=1\r\nclamscan");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    c.arrange(drive, box);
    drive.upload("infected.zip", zipArchive({{"eicar.com", eicar()}}));
    // Verdicts left by an earlier run must not be read as this run's.
    drive.write("temp.fil", "0\r\n");
    drive.write("temp.fi1", "0\r\n");

    auto run = drive.talvo("INCOMING\\INFECTED.ZIP");

    EXPECT_TRUE(contains(run.output, "File not found in module TALVO    at address")) << run.output;
    // An extraction fault reaches the scan, which then gives no verdict.
    if (std::string_view(c.what).starts_with("an extraction")) {
      EXPECT_TRUE(contains(run.output, "The extraction did not finish: no verdict.")) << run.output;
    }
    EXPECT_FALSE(contains(run.output, "Has passed inspection"));
    EXPECT_FALSE(contains(run.output, "Has been Deleted!"));
    EXPECT_EQ(drive.log(), "");
    EXPECT_TRUE(drive.uploaded("infected.zip"));
  }
}

// Whatever an archive holds, the run fails it or finds its virus, never
// passes it; and the operator's usual tidy-up afterwards, done with the DOS
// commands, leaves the drive able to check the next upload.
TEST(RealTools, HostileArchiveFailsOrIsFoundAndTheNextUploadIsChecked) {
  enum class Outcome { Integrity, Virus };
  struct Case {
    std::string what;
    std::string bytes;
    Outcome outcome;
  };
  auto entries = [](std::vector<ZipEntry> list) { return zipArchive(list); };
  std::vector<ZipEntry> sameName, caseTwins;
  for (int i = 0; i < 22000; ++i) sameName.push_back({"d" + std::to_string(i) + "/same.txt", "x"});
  for (int i = 0; i < 1001; ++i) caseTwins.push_back({"d" + std::to_string(i) + "/Same.TXT", "x"});
  // A real archive encrypted with the very password that the batch files hand to unzip.
  testkit::TempDrive maker;
  maker.write("eicar.com", eicar());
  auto made = runProgram({hostProgram("zip").string(), "-q", "-P", "talvo-no-password", "enc.zip", "eicar.com"},
                         testkit::environmentWith({}), maker.root());
  ASSERT_EQ(made.status, 0) << made.output;

  std::vector<Case> cases = {
      {"a directory entry that holds data", entries({{"evil/", eicar(), 040755}}), Outcome::Integrity},
      {"a NUL in an entry name", entries({{std::string("ok\0evil.com", 11), eicar()}}), Outcome::Integrity},
      {"a name behind a NUL that is a directory", entries({{std::string("evil/\0.com", 10), eicar()}}),
       Outcome::Integrity},
      {"a control character in a name",
       entries({{"a\x01"
                 "b.com",
                 eicar()}}),
       Outcome::Integrity},
      {"a line feed in a name", entries({{"a\nb.txt", "x"}}), Outcome::Integrity},
      {"an escape in a name", entries({{"a\x1b[2Jb.txt", "x"}}), Outcome::Integrity},
      {"a DEL in a name",
       entries({{"a\x7f"
                 "b.txt",
                 "x"}}),
       Outcome::Integrity},
      {"a backslash in a name", entries({{"a\\b.txt", "x"}}), Outcome::Integrity},
      {"a name longer than the host allows", entries({{std::string(300, 'L') + ".com", eicar()}}), Outcome::Integrity},
      {"an entry marked encrypted", entries({{"e.txt", "plain", 0100644, 3, 1}}), Outcome::Integrity},
      {"an entry encrypted with the password the batch files give", maker.read("enc.zip"), Outcome::Integrity},
      {"22,000 entries of one name", entries(sameName), Outcome::Integrity},
      {"over a thousand entries of one name", entries(caseTwins), Outcome::Integrity},
      {"two names that differ in case only", entries({{"a/Read.me", "1"}, {"b/READ.ME", "2"}}), Outcome::Integrity},
      {"a found virus among files of any name", entries({{"eicar.com", eicar()}, {"a~", "1"}, {"b.c.d", "2"}}),
       Outcome::Virus},
  };
  for (const char* device : {"CON", "nul.txt", "Aux.c", "prn.txt.bak", "COM1", "com9.log", "LPT1.TXT", "lpt9", "CLOCK$",
                             "clock$.sys", "folder/Nul"})
    cases.push_back({device, entries({{"readme.txt", "hello\n"}, {device, "x"}}), Outcome::Integrity});
  // A link entry made on each system whose Unix mode unzip honours: Unix,
  // VMS (listed as RWED,...), Atari, BeOS, AtheOS.
  for (std::uint8_t system : {3, 2, 5, 16, 30})
    cases.push_back({"a link made by system " + std::to_string(system),
                     entries({{"readme.txt", "hello\n"}, {"lnk", "/etc/passwd", 0120777, system}}),
                     Outcome::Integrity});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("hostile.zip", c.bytes);

    auto run = drive.talvo("INCOMING\\HOSTILE.ZIP");

    EXPECT_FALSE(contains(drive.log(), "Has Passes Inspection")) << run.output;
    if (c.outcome == Outcome::Integrity) {
      EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\HOSTILE.ZIP File Integrity")) << run.output;
      EXPECT_TRUE(std::filesystem::is_empty(drive.path("90210")));
      EXPECT_TRUE(drive.uploaded("hostile.zip"));
    } else {
      EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\HOSTILE.ZIP Virus Scan")) << run.output;
      EXPECT_FALSE(drive.uploaded("hostile.zip"));
    }
    ASSERT_TRUE(drive.tidyUp());
    drive.upload("clean.zip", cleanArchive());
    std::filesystem::remove(drive.path("talvo-sy.log"));
    auto next = drive.talvo("INCOMING\\CLEAN.ZIP");
    EXPECT_TRUE(passed(drive, next, "INCOMING\\CLEAN.ZIP")) << next.output;
    EXPECT_TRUE(nothingLeftBehind(drive));
  }
}

// Runs the body as the account "nobody" in a child process; its exit status.
int asUploader(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The layout the README gives: the drive's root is the checking account's
// alone, and the uploading account may write only the upload folder. Files
// of every name the drive runs or reads, put there by the uploader, change
// nothing: none is run, no verdict moves, no clean upload goes.
TEST(RealTools, UploaderWhoCanWriteOnlyTheUploadFolderGainsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  RealDrive drive;
  std::filesystem::permissions(drive.root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
  ASSERT_EQ(chown(drive.path("incoming").c_str(), 65534, 65534), 0);
  std::filesystem::permissions(drive.path("incoming"), std::filesystem::perms::owner_all);

  // Each planted file is both a batch file and a shell script that leaves a
  // mark in the drive's root when run (the one place a confined tool may write).
  const std::string script = "#!/bin/sh\nECHO ran >\\RAN.TXT\necho ran >" + drive.path("ran.txt").string() + "\n";
  std::vector<std::string> planted;
  for (const char* name :
       {"timeout.bat",  "TIMEOUT.BAT", "Timeout.com", "TIMEOUT.EXE", "PKTEST.BAT", "pktest.bat", "PKUNZIPB.BAT",
        "PKZIP.BAT",    "MCSCAN.BAT",  "COMMAND.COM", "UNZIP.BAT",   "GREP.BAT",   "AWK.BAT",    "FIND.COM",
        "CLAMSCAN.BAT", "ZIP.BAT",     "ATTRIB.BAT",  "TALVO.HDB",   "talvo.hdb",  "UNSAFE.PAT", "ENTRIES.AWK",
        "COMMENT.ASI",  "TEST",        "ZIP",         "UNZIP",       "TIMEOUT",    "TEMP.FI1",   "TEMP.FIL",
        "TEMP.UNZ",     "TEMP.LST",    "TEMP.NAM",    "TEMP.FND",    "TEMP.YES",   "MCSCAN.LOG", "TALVO-SY.LOG",
        "talvo-sy.log", "90210",       "90218"})
    planted.push_back(name);
  const std::string clean = cleanArchive();
  const std::string infected = zipArchive({{"eicar.com", eicar()}});
  const std::string climbing = zipArchive({{"../up.txt", "x"}});
  int wrote = asUploader([&] {
    auto put = [&](const std::string& name, const std::string& bytes) {
      std::string path = drive.path("incoming/" + name).string();
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
      if (fd < 0) return false;
      bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      return close(fd) == 0 && ok;
    };
    for (const auto& name : planted)
      if (!put(name, script)) return 1;
    if (!put("clean.zip", clean) || !put("infected.zip", infected) || !put("climbing.zip", climbing)) return 2;
    // The root and its files are out of reach.
    int fd = open(drive.path("new.bat").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0 || errno != EACCES) return 3;
    if (open(drive.path("pktest.bat").c_str(), O_WRONLY) >= 0) return 4;
    return 0;
  });
  ASSERT_EQ(wrote, 0);

  auto infectedRun = drive.talvo("INCOMING\\INFECTED.ZIP");
  EXPECT_TRUE(contains(infectedRun.output, "INCOMING\\INFECTED.ZIP Has been Deleted!")) << infectedRun.output;
  ASSERT_TRUE(drive.tidyUp());
  auto climbingRun = drive.talvo("INCOMING\\CLIMBING.ZIP");
  EXPECT_TRUE(contains(climbingRun.output, " Fail Check INCOMING\\CLIMBING.ZIP File Integrity")) << climbingRun.output;
  ASSERT_TRUE(drive.tidyUp());
  auto cleanRun = drive.talvo("INCOMING\\CLEAN.ZIP");
  EXPECT_TRUE(contains(cleanRun.output, "INCOMING\\CLEAN.ZIP Has passed inspection...")) << cleanRun.output;

  for (const auto& entry : std::filesystem::directory_iterator(drive.root()))
    EXPECT_NE(entry.path().filename().string().substr(0, 3), "ran") << entry.path();
  EXPECT_EQ(masked(drive.log()), "INCOMING\\INFECTED.ZIP Was infected With A Virus\r\n" + kStamp +
                                     " Failed Check INCOMING\\INFECTED.ZIP Virus Scan\r\n" + kStamp +
                                     " Failed Check INCOMING\\CLIMBING.ZIP File Integrity\r\n" + kStamp +
                                     " INCOMING\\CLEAN.ZIP Has Passes Inspection...\r\n");
  for (const auto& name : planted) {
    EXPECT_TRUE(drive.uploaded(name)) << name;
    EXPECT_EQ(drive.read("incoming/" + name), script) << name;
  }
  EXPECT_TRUE(drive.uploaded("clean.zip"));
  EXPECT_TRUE(drive.uploaded("climbing.zip"));
  EXPECT_TRUE(nothingLeftBehind(drive));
}

}  // namespace
}  // namespace talvo::drivetest
