// The default drive's batch files on their own, run by the built
// talvo-command as the check run hands them over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

struct StatusCase {
  int status;
  std::optional<char> verdict;  // nothing: no verdict file at all
};

TEST(PktestBatch, TurnsEachUnzipStatusIntoItsVerdict) {
  const std::vector<StatusCase> cases = {
      {0, '0'},  {1, '1'}, {2, '1'}, {9, '1'},  {11, '1'}, {12, '1'}, {13, {}},  {49, {}},  {50, '1'},
      {51, '1'}, {52, {}}, {79, {}}, {80, '1'}, {82, '1'}, {83, {}},  {123, {}}, {124, {}}, {255, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RealDrive drive;
    ToolBox box;
    box.link({"timeout", "grep", "test", "awk", "find"});
    // The test gives the status; the listings and the extraction are unzip's own.
    box.fake("unzip",
             "case \"$1\" in\n"
             "-t) exit " +
                 std::to_string(c.status) +
                 " ;;\n"
                 "*) exec /usr/bin/unzip \"$@\" ;;\nesac\n");
    drive.setPath(box.directory());
    drive.upload("up.zip", zipArchive({{"readme.txt", "hello\n"}}));
    std::filesystem::create_directory(drive.path("90210"));
    drive.write("temp.fil", "stale");

    auto run = drive.command("PKTEST.BAT INCOMING\\UP.ZIP");

    EXPECT_EQ(verdict(drive, "temp.fil"), c.verdict) << run.output;
    for (const char* list : {"temp.lst", "temp.nam", "temp.fnd", "temp.yes"}) EXPECT_FALSE(drive.exists(list));
    // A sound archive leaves its trial extraction and the upload's identity
    // for the extraction; anything else leaves neither.
    EXPECT_EQ(std::filesystem::is_empty(drive.path("90210")), c.verdict != '0');
    EXPECT_EQ(drive.exists("temp.kep"), c.verdict == '0');
  }
}

TEST(PktestBatch, NameThatIsNoSingleExistingFileIsDamagedWithoutAskingUnzip) {
  // Each would reach unzip as something other than the upload: a missing
  // file it would look for as NAME.zip, two parameters, an option.
  for (const char* name : {"UP", "TWO WORDS.ZIP", "-Z1", "-T"}) {
    SCOPED_TRACE(name);
    RealDrive drive;
    drive.write("up.zip", zipArchive({{"readme.txt", "hello\n"}}));
    drive.write("words.zip", zipArchive({{"readme.txt", "hello\n"}}));

    auto run = drive.command(std::string("PKTEST.BAT ") + name);

    EXPECT_EQ(verdict(drive, "temp.fil"), '1') << run.output;
  }
}

TEST(PktestBatch, EncryptedArchiveFailsWithoutAskingForAPasswordOnTheTerminal) {
  RealDrive drive;
  drive.write("secret.txt", "a secret\n");
  auto made = runProgram({hostProgram("zip").string(), "-q", "-P", "password", "enc.zip", "secret.txt"},
                         drive.environment(), drive.root());
  ASSERT_EQ(made.status, 0) << made.output;
  // On a terminal, where unzip would ask for the password if it could.
  testkit::Launch launch;
  launch.argv = {kTalvoCommand, "/C PKTEST.BAT ENC.ZIP"};
  launch.environment = drive.environment();
  launch.workingDirectory = drive.root();
  testkit::PtyTerminal terminal(launch);

  auto ended = terminal.waitForExit();

  ASSERT_TRUE(ended.has_value()) << terminal.dump();
  EXPECT_FALSE(contains(terminal.transcript(), "password")) << terminal.dump();
  EXPECT_EQ(verdict(drive, "temp.fil"), '1');
}

// The trial extraction of the integrity test is the sure test: whatever the
// listings said, the work directory must then hold exactly the archive's
// files, and be empty again afterwards.
TEST(PktestBatch, TrialExtractionThatIsNotWholeFailsTheArchive) {
  struct Case {
    const char* what;
    std::string extraction;  // shell text run in place of the flat extraction; $work is \90210
    std::optional<char> verdict;
  };
  const std::vector<Case> cases = {
      {"as unzip does it", "/usr/bin/unzip \"$@\"", '0'},
      {"a link that no listing shows", "/usr/bin/unzip \"$@\" && ln -s /etc/passwd \"$work/passwd\"", '1'},
      {"a folder", "/usr/bin/unzip \"$@\" && mkdir \"$work/sub\"", '1'},
      {"an entry left out", "/usr/bin/unzip \"$@\" && rm \"$work/b.txt\"", '1'},
      {"an entry cut short", "/usr/bin/unzip \"$@\" && printf x >\"$work/b.txt\"", '1'},
      {"a file more", "/usr/bin/unzip \"$@\" && : >\"$work/extra\"", '1'},
      {"a file the DOS delete cannot remove", "/usr/bin/unzip \"$@\" && mv \"$work/b.txt\" \"$work/nul.txt\"", '1'},
      {"an error status", "exit 9", '1'},
      {"a time-out", "exit 124", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    box.link({"timeout", "grep", "test", "awk", "find"});
    box.fake("unzip",
             "PATH=/usr/bin:/bin\n"
             "if [ \"$1\" = -j ]; then\n"
             "  for work; do :; done\n"
             "  " +
                 c.extraction +
                 "\n"
                 "  exit $?\n"
                 "fi\n"
                 "exec /usr/bin/unzip \"$@\"\n");
    drive.setPath(box.directory());
    drive.upload("up.zip", zipArchive({{"a.txt", "first\n"}, {"b.txt", "second\n"}}));
    std::filesystem::create_directory(drive.path("90210"));

    auto run = drive.command("PKTEST.BAT INCOMING\\UP.ZIP");

    EXPECT_EQ(verdict(drive, "temp.fil"), c.verdict) << run.output;
    EXPECT_EQ(std::filesystem::is_empty(drive.path("90210")), c.verdict != '0');
  }
}

TEST(PktestBatch, UploadThatIsALinkIsDamaged) {
  RealDrive drive;
  drive.write("elsewhere.zip", zipArchive({{"readme.txt", "hello\n"}}));
  std::filesystem::create_symlink(drive.path("elsewhere.zip"), drive.path("incoming/up.zip"));
  std::filesystem::create_directory(drive.path("90210"));

  auto run = drive.command("PKTEST.BAT INCOMING\\UP.ZIP");

  EXPECT_EQ(verdict(drive, "temp.fil"), '1') << run.output;
}

TEST(McscanBatch, TurnsEachClamscanStatusIntoItsVerdict) {
  struct Case {
    int status;
    std::string findings;         // what clamscan prints, one finding a line
    std::optional<char> verdict;  // nothing: no verdict file at all
  };
  const std::string virus = "/d/90210/a.com: Eicar-Test-Signature FOUND\n";
  const std::string tooBig = "/d/90210/big.iso: Heuristics.Limits.Exceeded.MaxFileSize FOUND\n";
  const std::vector<Case> cases = {
      {0, "", '0'},
      {1, virus, '1'},
      {1, tooBig + virus, '1'},
      // A file too big to scan whole is no virus found, and no reason to delete the upload;
      // nor is a file the daemon could not scan, whatever else was found.
      {1, tooBig, {}},
      {1, tooBig + "/d/90210/locked.txt: Failed to open file\n", {}},
      {1, tooBig + "/d/90210/b.txt: Access denied. ERROR\n", {}},
      {1, tooBig + "/d/90210/c.txt: no reply from clamd\n", {}},
      {1, tooBig + "/d/90210/b.txt: Access denied. ERROR\n" + virus, '1'},
      // The path is the upload's to name: only the signature tells a finding.
      {1, "/d/90210/Heuristics.Limits.Exceeded.x: Eicar-Test-Signature FOUND\n", '1'},
      {1, "", {}},
      {2, virus, {}},
      {40, "", {}},
      {62, "", {}},
      {124, "", {}},
      {137, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.findings);
    RealDrive drive;
    ToolBox box;
    box.link({"timeout", "test", "awk"});
    box.fake("clamscan", "printf '%s' '" + c.findings + "'\nexit " + std::to_string(c.status) + "\n");
    drive.setPath(box.directory());
    std::filesystem::create_directory(drive.path("90210"));
    drive.write("temp.unz", "the upload");
    drive.write("temp.fi1", "stale");

    auto run = drive.command("mcscan.bat");

    EXPECT_EQ(verdict(drive, "temp.fi1"), c.verdict) << run.output;
    EXPECT_NE(run.output.find(c.findings), std::string::npos) << run.output;
    EXPECT_FALSE(drive.exists("mcscan.log"));
    EXPECT_FALSE(drive.exists("temp.unz"));
  }
}

TEST(McscanBatch, AddsTheSystemDatabaseOnlyWhenOneIsInstalled) {
  for (const char* installed : {"main.cvd", "daily.cld", ""}) {
    SCOPED_TRACE(installed);
    RealDrive drive;
    testkit::TempDrive database;
    if (*installed) database.write(installed, "signatures");
    // The drive names the database directory of this test instead of the system's.
    drive.edit("mcscan.bat", "/var/lib/clamav", database.root().string());
    ToolBox box;
    box.link({"timeout", "test"});
    const std::string written = (drive.notes() / "args").string();
    box.fake("clamscan", "printf '%s\\n' \"$@\" >'" + written + "'\n");
    drive.setPath(box.directory());
    std::filesystem::create_directory(drive.path("90210"));
    drive.write("temp.unz", "the upload");

    auto run = drive.command("mcscan.bat");

    std::ifstream file(written, std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(args, "-d\n" + drive.path("talvo.hdb").string() + "\n")) << args << run.output;
    EXPECT_EQ(contains(args, "-d\n" + database.root().string() + "\n"), *installed != 0) << args;
    EXPECT_TRUE(contains(args, "\n" + drive.path("90210").string() + "\n")) << args;
    EXPECT_TRUE(contains(args, "\n" + drive.path("temp.unz").string() + "\n")) << args;
  }
}

TEST(McscanBatch, FindsTheTestFileWithTheBundledSignaturesAndPassesCleanFiles) {
  // Where the test file lies: among the extracted files, or only in the copy
  // of the upload (an entry that the extraction missed).
  struct Case {
    const char* what;
    bool inWork;
    bool inUpload;
  };
  for (const Case& c : {Case{"nowhere", false, false}, Case{"in the work directory", true, false},
                        Case{"in the upload only", false, true}}) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.write("90210/readme.txt", "hello\n");
    if (c.inWork) drive.write("90210/eicar.com", eicar());
    std::vector<ZipEntry> entries = {{"readme.txt", "hello\n"}};
    if (c.inUpload) entries.push_back({"hidden.com", eicar()});
    drive.write("temp.unz", zipArchive(entries));

    auto run = drive.command("mcscan.bat");

    EXPECT_EQ(verdict(drive, "temp.fi1"), c.inWork || c.inUpload ? '1' : '0') << run.output;
  }
}

TEST(McscanBatch, GivesNoVerdictWhenTheExtractionLeftNoCopyOfTheUpload) {
  RealDrive drive;
  drive.write("90210/readme.txt", "hello\n");
  drive.write("temp.fi1", "0");

  auto run = drive.command("mcscan.bat");

  EXPECT_EQ(verdict(drive, "temp.fi1"), std::nullopt) << run.output;
  EXPECT_TRUE(contains(run.output, "no verdict")) << run.output;
}

TEST(BatchFiles, ReadOnlyFilesLeftBehindAreNotTakenForThisRunsResult) {
  // A read-only verdict or log from an earlier run (or an upload of that
  // name) cannot be rewritten; it must go rather than stand for the result.
  struct Case {
    const char* stale;
    const char* command;
    bool finding;  // an infected work directory, or a damaged upload
    const char* verdictFile;
    char verdict;
  };
  const std::vector<Case> cases = {
      {"temp.fi1", "mcscan.bat", true, "temp.fi1", '1'},
      {"mcscan.log", "mcscan.bat", false, "temp.fi1", '0'},
      {"temp.fil", "PKTEST.BAT INCOMING\\UP.ZIP", true, "temp.fil", '1'},
      {"temp.lst", "PKTEST.BAT INCOMING\\UP.ZIP", false, "temp.fil", '0'},
      {"temp.nam", "PKTEST.BAT INCOMING\\UP.ZIP", false, "temp.fil", '0'},
      {"temp.fnd", "PKTEST.BAT INCOMING\\UP.ZIP", false, "temp.fil", '0'},
      {"temp.yes", "PKTEST.BAT INCOMING\\UP.ZIP", false, "temp.fil", '0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stale);
    RealDrive drive;
    bool scan = std::string_view(c.command) == "mcscan.bat";
    std::filesystem::create_directory(drive.path("90210"));
    if (scan) drive.write("90210/readme.txt", "hello\n");
    if (scan && c.finding) drive.write("90210/eicar.com", eicar());
    if (scan) drive.write("temp.unz", zipArchive({{"readme.txt", "hello\n"}}));
    drive.upload("up.zip", c.finding ? std::string("not an archive") : zipArchive({{"readme.txt", "hello\n"}}));
    drive.write(c.stale, "0 stale text\n");
    std::filesystem::permissions(drive.path(c.stale), std::filesystem::perms::owner_read);

    auto run = drive.command(c.command);

    EXPECT_EQ(verdict(drive, c.verdictFile), c.verdict) << run.output;
  }
}

TEST(PkunzipbBatch, HostileEntriesLandFlatInsideTheWorkDirectory) {
  // The extraction on its own, as if the integrity test had let the archive
  // through: still nothing may be written outside \90210.
  testkit::TempDrive outside;
  const std::string out = outside.root().string();
  const std::string outsideName = outside.root().filename().string();
  const std::vector<ZipEntry> entries = {
      {"../escaped.txt", "1"},
      {"../../" + outsideName + "/escaped.txt", "2"},
      {out + "/absolute.txt", "3"},
      {"..\\backslash.txt", "4"},
      linkEntry("out", out),
      {"out/through.txt", "5"},
      linkEntry("victim", out + "/victim.txt"),
      {"victim", "6"},
      {"deep/folder/file.txt", "7"},
  };
  RealDrive drive;
  drive.write("hostile.zip", zipArchive(entries));
  std::filesystem::create_directory(drive.path("90210"));
  auto before = drive.filesOutsideWork();

  auto run = drive.command("pkunzipb HOSTILE.ZIP");

  EXPECT_EQ(drive.filesOutsideWork(), before) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
  EXPECT_FALSE(std::filesystem::exists(drive.root().parent_path() / "escaped.txt"));
  // Nothing below \90210 is a folder: every entry landed at its top. A link
  // entry may stand there as a link (the integrity test refuses such
  // archives), but nothing was written through it.
  for (const auto& entry : std::filesystem::directory_iterator(drive.path("90210")))
    EXPECT_FALSE(std::filesystem::is_directory(std::filesystem::symlink_status(entry.path()))) << entry.path();
  EXPECT_EQ(drive.read("90210/file.txt"), "7");
  EXPECT_EQ(drive.read("90210/through.txt"), "5");
  // Links and folder entries make the extraction not whole: the scan gets no copy of the upload.
  EXPECT_FALSE(drive.exists("temp.unz"));
}

TEST(PkunzipbBatch, WholeExtractionLeavesACopyOfTheUploadForTheScan) {
  struct Case {
    const char* what;
    std::vector<std::string> tools;  // the host programs on PATH
    bool whole;
  };
  std::vector<std::string> all = kDriveTools;
  const std::vector<Case> cases = {
      {"a sound archive", all, true},
      {"no unzip", {"timeout", "grep", "test", "awk", "find"}, false},
      {"no awk", {"timeout", "grep", "test", "unzip", "find"}, false},
      {"no find", {"timeout", "grep", "test", "unzip", "awk"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    box.link(c.tools);
    drive.setPath(box.directory());
    // An end-of-file mark inside must not cut the copy short.
    const std::string upload = zipArchive({{"a/readme.txt", "hello\n\x1a"}, {"b/readme.txt", "again\n"}});
    drive.upload("up.zip", upload);
    std::filesystem::create_directory(drive.path("90210"));
    drive.write("temp.unz", "stale");

    auto run = drive.command("pkunzipb INCOMING\\UP.ZIP");

    EXPECT_EQ(drive.exists("temp.unz"), c.whole) << run.output;
    if (c.whole) {
      EXPECT_EQ(drive.read("temp.unz"), upload);
      // The one extracted first is kept under the new name.
      EXPECT_EQ(drive.read("90210/readme.txt~"), "hello\n\x1a");
      EXPECT_EQ(drive.read("90210/readme.txt"), "again\n");
    }
    for (const char* list : {"temp.lst", "temp.nam", "temp.fnd"}) EXPECT_FALSE(drive.exists(list));
  }
}

TEST(PkzipBatch, StampsTheArchiveInAFolderOfTheDriveAndSaysWhenItCannot) {
  struct Case {
    const char* what;
    const char* name;  // as the check run hands it over
    const char* file;  // in the drive
    bool archive;      // a ZIP archive, or bytes zip cannot read
    bool linked;       // with a second link beside the drive, which zip copies over
    std::vector<std::string> settings;
    bool stamped;
    std::vector<const char*> said;  // lines of the screen, after zip's own
  };
  const char* failed = "zip could not stamp the upload with the comment.";
  const char* root =
      "The drive's root is read-only to the tools: an upload there cannot be stamped. Keep uploads "
      "in \\INCOMING.";
  const std::vector<Case> cases = {
      {"an upload in its folder", "INCOMING\\UP.ZIP", "incoming/up.zip", true, false, {}, true, {}},
      {"an upload with two links", "INCOMING\\UP.ZIP", "incoming/up.zip", true, true, {}, true, {}},
      {"an upload in the root", "UP.ZIP", "up.zip", true, false, {}, false, {failed, root}},
      {"the root, unconfined", "UP.ZIP", "up.zip", true, false, {"TALVO_CONFINE=off"}, true, {}},
      {"no archive", "INCOMING\\UP.ZIP", "incoming/up.zip", false, false, {}, false, {failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    const std::string bytes = c.archive ? zipArchive({{"readme.txt", "hello\n"}}) : "no archive at all";
    drive.write(c.file, bytes);
    testkit::TempDrive beside;
    if (c.linked) std::filesystem::create_hard_link(drive.path(c.file), beside.path("second"));
    drive.write("note.asi", "A comment of our own\r\n");
    auto environment = drive.environment();
    environment.insert(environment.end(), c.settings.begin(), c.settings.end());

    auto run = runProgram({kTalvoCommand, std::string("/C pkzip -z <note.asi ") + c.name}, environment, drive.root());

    if (c.archive) {
      auto shown = runProgram({hostProgram("unzip").string(), "-z", drive.path(c.file).string()}, drive.environment(),
                              drive.root());
      EXPECT_EQ(contains(shown.output, "A comment of our own"), c.stamped) << run.output << shown.output;
    } else {
      EXPECT_EQ(drive.read(c.file), bytes);
    }
    for (const char* line : c.said) EXPECT_TRUE(contains(run.output, std::string(line) + "\r\n")) << run.output;
    if (c.said.empty()) {
      EXPECT_FALSE(contains(run.output, failed)) << run.output;
    }
    if (c.said.size() < 2) {
      EXPECT_FALSE(contains(run.output, "root")) << run.output;
    }
  }
}

}  // namespace
}  // namespace talvo::drivetest
