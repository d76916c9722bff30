#include <gtest/gtest.h>

#include <functional>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

using drivetest::ToolBox;

// talvo-spool check of one upload on the drive, with the drive's PATH.
nlohmann::json checkOne(const RealDrive& drive, const std::string& bytes) {
  Folder spoolDir, rejected, quarantine, out;
  spoolDir.write("upload.zip", bytes);
  Ended ended = drivetest::runProgram(
      {kSpool, "check", "--json", (out / "lines.json").string(), "--rejected", rejected.path().string(), "--quarantine",
       quarantine.path().string(), "--drive", drive.root().string(), "upload.zip"},
      drive.environment(), spoolDir.path());
  auto lines = jsonLines(out / "lines.json");
  if (lines.size() != 1) ADD_FAILURE() << ended.output;
  return lines.empty() ? nlohmann::json() : lines[0];
}

// Each way a check ends without a verdict, through the real drive: the JSON
// message says why in the batch files' own words, followed by what talvo's
// fatal report said.
TEST(SpoolNoVerdict, MessageNamesTheCause) {
  struct Case {
    const char* what;
    std::function<void(RealDrive&, ToolBox&)> arrange;
    std::string upload;
    std::string message;
  };
  auto nested = [] {
    std::ifstream in(fs::path(drivetest::kDriveSource) / "clamddep.zip", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto hangingScanner = [](RealDrive& drive, ToolBox& box) {
    box.link({"timeout", "unzip", "grep", "test", "awk", "find", "zip"});
    box.fake("clamscan", "exec /bin/sleep 600\n");
    drive.setPath(box.directory());
    drive.edit("mcscan.bat", "TALVO_TIME_LIMIT=900\r\nclamscan", "TALVO_TIME_LIMIT=1\r\nclamscan");
  };
  const std::vector<Case> cases = {
      {"an archive nested deeper than the scanner unpacks", [](RealDrive&, ToolBox&) {},
       drivetest::zipArchive({{"deep.zip", nested}}),
       "A file was too big to scan whole: no verdict. (talvo: File not found)"},
      {"a scan over its time limit", hangingScanner, cleanZip(),
       "The virus scan ran out of time: no verdict. (talvo: File not found)"},
      {"no scanner", [](RealDrive& drive, ToolBox&) { drive.edit("mcscan.bat", "clamscan -r", "no-such-clamscan -r"); },
       cleanZip(), "The virus scanner is missing or cannot start: no verdict. (talvo: File not found)"},
      {"an extraction that does not finish",
       [](RealDrive& drive, ToolBox&) {
         // The upload taken as changed since its test, so that it is extracted again.
         drive.edit("pkunzipb.bat", "IF NOT EXIST TEMP.KEP GOTO EXTRACT", "GOTO EXTRACT");
         drive.edit("pkunzipb.bat", "unzip -j", "no-such-unzip -j");
       },
       cleanZip(),
       "The extraction did not finish whole: the scan will give no verdict. The extraction did not finish: no verdict. "
       "(talvo: File not found)"},
      {"an integrity test that cannot run",
       [](RealDrive& drive, ToolBox&) { drive.edit("pktest.bat", "unzip -t", "no-such-unzip -t"); }, cleanZip(),
       "The integrity test could not run: no verdict. (talvo: File not found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    c.arrange(drive, box);
    auto line = checkOne(drive, c.upload);
    EXPECT_EQ(line["verdict"], "none") << line;
    EXPECT_EQ(line["message"], c.message) << line;
    EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
  }
}

// A virus in one entry is found in the entry and in the upload's copy that
// holds it: one finding, on the screen and in the JSON line. A second
// infected entry keeps its own.
TEST(SpoolFindings, EachInfectedFileListedOnce) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::size_t findings;
  };
  const std::vector<Case> cases = {
      {"one infected entry", {{"readme.txt", "hi\n"}, {"eicar.com", drivetest::eicar()}}, 1},
      {"two infected entries", {{"eicar.com", drivetest::eicar()}, {"again.com", drivetest::eicar()}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      RealDrive drive;
      drive.upload("infected.zip", drivetest::zipArchive(c.entries));
      auto run = drive.talvo("INCOMING\\INFECTED.ZIP");
      std::size_t lines = 0;
      for (std::size_t at = 0; (at = run.output.find(" FOUND\n", at)) != std::string::npos; ++at) ++lines;
      EXPECT_EQ(lines, c.findings) << run.output;
      EXPECT_TRUE(drivetest::contains(run.output, "Fail Check INCOMING\\INFECTED.ZIP Virus Scan")) << run.output;
    }
    RealDrive drive;
    auto line = checkOne(drive, drivetest::zipArchive(c.entries));
    EXPECT_EQ(line["verdict"], "infected") << line;
    EXPECT_EQ(line["findings"], std::vector<std::string>(c.findings, "Eicar-Test-Signature.UNOFFICIAL")) << line;
  }
}

}  // namespace
}  // namespace talvo::spooltest
