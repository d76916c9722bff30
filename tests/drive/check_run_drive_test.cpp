// The built talvo over real uploads on the default drive, with the host's
// real Info-ZIP and ClamAV doing the work.

#include <gtest/gtest.h>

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
  drive.write("clean.zip", cleanArchive());

  auto run = drive.talvo("clean.zip");

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(passed(drive, run, "CLEAN.ZIP")) << run.output << drive.log();
  EXPECT_TRUE(nothingLeftBehind(drive)) << run.output;
  auto comment = runProgram({hostProgram("unzip").string(), "-z", drive.path("clean.zip").string()},
                            drive.environment(), drive.root());
  EXPECT_TRUE(contains(comment.output, "This archive passed the upload check")) << comment.output;
  // The comment is all that changed: the entries are still there and sound.
  auto test = runProgram({hostProgram("unzip").string(), "-tqq", drive.path("clean.zip").string()},
                         drive.environment(), drive.root());
  EXPECT_EQ(test.status, 0) << test.output;
}

TEST(RealTools, LowerCaseUploadOnDiskIsFoundWhateverCaseItIsGivenIn) {
  for (const char* given : {"game.zip", "GAME.ZIP", "Game.Zip"}) {
    SCOPED_TRACE(given);
    RealDrive drive;
    drive.write("game.zip", cleanArchive());
    auto run = drive.talvo(given);
    EXPECT_TRUE(passed(drive, run, "GAME.ZIP")) << run.output;
    EXPECT_TRUE(nothingLeftBehind(drive));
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
    drive.write("bad.zip", c.bytes);

    auto run = drive.talvo("BAD.ZIP");

    EXPECT_TRUE(contains(run.output, " Fail Check BAD.ZIP File Integrity")) << run.output;
    EXPECT_EQ(masked(drive.log()), kStamp + " Failed Check BAD.ZIP File Integrity\r\n");
    EXPECT_EQ(drive.read("temp.fil").substr(0, 1), "1");
    EXPECT_TRUE(drive.exists("bad.zip"));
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
    drive.write("infected.zip", zipArchive(c.entries));

    auto run = drive.talvo("infected.zip");

    EXPECT_TRUE(contains(run.output, "INFECTED.ZIP Has been Deleted!")) << run.output;
    EXPECT_TRUE(contains(run.output, " Fail Check INFECTED.ZIP Virus Scan"));
    EXPECT_EQ(masked(drive.log()),
              "INFECTED.ZIP Was infected With A Virus\r\n" + kStamp + " Failed Check INFECTED.ZIP Virus Scan\r\n");
    EXPECT_FALSE(drive.exists("infected.zip"));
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
    for (const char* name : c.beside) drive.write(name, cleanArchive());
    drive.write(c.upload, zipArchive({{"readme.txt", "hello\n"}, {"eicar.com", eicar()}}));
    std::string given = c.upload;
    for (char& ch : given) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    auto run = drive.talvo(c.upload);

    EXPECT_TRUE(contains(run.output, given + " Has been Deleted!")) << run.output;
    EXPECT_FALSE(drive.exists(c.upload));
    for (const char* name : c.beside) EXPECT_TRUE(drive.exists(name)) << name;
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
    drive.write("hostile.zip", c.bytes);

    auto run = drive.talvo("HOSTILE.ZIP");

    EXPECT_FALSE(contains(run.output, "Has passed inspection")) << run.output;
    EXPECT_FALSE(contains(drive.log(), "Has Passes Inspection"));
    EXPECT_TRUE(contains(run.output, " Fail Check HOSTILE.ZIP File Integrity")) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
    EXPECT_FALSE(drive.exists("escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(drive.root().parent_path() / "escaped.txt"));
    EXPECT_TRUE(drive.exists("hostile.zip"));
  }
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
      {"no timeout on PATH", pathWithout("timeout")},
      {"no grep on PATH", pathWithout("grep")},
      {"a tester that the batch file names wrongly",
       [](RealDrive& drive, ToolBox&) { drive.edit("pktest.bat", "unzip -t", "unzip-gone -t"); }},
      {"a scanner that the batch file names wrongly",
       [](RealDrive& drive, ToolBox&) { drive.edit("mcscan.bat", " clamscan ", " clamscan-gone "); }},
      {"a broken signature file", [](RealDrive& drive, ToolBox&) { drive.write("talvo.hdb", "not:a signature\n"); }},
      {"a missing pattern file",
       [](RealDrive& drive, ToolBox&) { std::filesystem::remove(drive.path("unsafe.pat")); }},
      {"a tester that hangs",
       [](RealDrive& drive, ToolBox& box) {
         box.link({"timeout", "grep", "test", "clamscan", "zip"});
         box.fake("unzip", "exec sleep 600\n");
         drive.setPath(box.directory());
         drive.edit("pktest.bat", "-k 10 300 unzip -t", "-k 10 1 unzip -t");
       }},
      {"a scanner that hangs",
       [](RealDrive& drive, ToolBox& box) {
         box.link({"timeout", "unzip", "grep", "test", "zip"});
         box.fake("clamscan", "exec sleep 600\n");
         drive.setPath(box.directory());
         drive.edit("mcscan.bat", "-k 10 900", "-k 10 1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    c.arrange(drive, box);
    drive.write("infected.zip", zipArchive({{"eicar.com", eicar()}}));
    // Verdicts left by an earlier run must not be read as this run's.
    drive.write("temp.fil", "0\r\n");
    drive.write("temp.fi1", "0\r\n");

    auto run = drive.talvo("INFECTED.ZIP");

    EXPECT_TRUE(contains(run.output, "File not found in module TALVO    at address")) << run.output;
    EXPECT_FALSE(contains(run.output, "Has passed inspection"));
    EXPECT_FALSE(contains(run.output, "Has been Deleted!"));
    EXPECT_EQ(drive.log(), "");
    EXPECT_TRUE(drive.exists("infected.zip"));
  }
}

}  // namespace
}  // namespace talvo::drivetest
