/*
 * Runs the whole check run against a temporary drive, a scripted DOS and an in-memory display,
 * then compares the commands issued, the log file, the screen and the files left behind. The
 * fixture answers each command through a table keyed by the exact command text, so a test decides
 * what the tools "do" by filling that table before it calls run(). Drive, table and recorded
 * commands live as long as one test, which is why tests that loop over cases reset them by hand. A
 * run that fails still gives exit code 0, so failures are told apart by log, screen and DOS
 * output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "tests/services/run_fixture.h"

namespace talvo::testkit {
namespace {

constexpr std::string_view kDate = "03-10-1992";
constexpr std::string_view kTime = "09:05:08";

// A drive with the three batch files, and commands that act as the batch
// files and the interpreter would: each known command does what the
// test says, and every command is recorded.
class CheckRun : public RunFixture {
 protected:
  // The leading blanks and lower case are deliberate: the tests expect the name to come out as
  // UPLOAD.ZIP.
  void SetUp() override { useTail("  upload.zip"); }

  // Call this before run(): it replaces the scripted DOS, which also discards the output of an
  // earlier run, and writes the three batch files again if a case removed them. It leaves
  // commands, actions, the log and the work directories alone.
  void useTail(std::string tail) {
    dos_ = std::make_unique<ScriptedDos>(settings(std::move(tail), {"COMSPEC=\\TALVO-COMMAND"}));
    dos_->fixedDate = platform::DosDate{1992, 3, 10};
    // The seconds are 7 and a half, yet kTime ends in 08, so the tests also pin that the time is
    // rounded up and not cut off.
    dos_->fixedTime = platform::DosTime{9, 5, 7, 50};
    dos_->onExecute = [this](std::string_view, std::string_view tail) -> platform::Result<int> {
      // Drops the four characters before the command and the one after it. The size check keeps
      // size() - 5 from wrapping around on a very short tail; a tail of exactly five characters
      // gives an empty command.
      const std::string command = tail.size() > 4 ? std::string(tail.substr(4, tail.size() - 5)) : "";
      commands.push_back(command);
      // A command without an entry is still recorded but changes nothing on the drive, as with
      // attrib and pkzip in these tests.
      if (auto action = actions.find(command); action != actions.end()) action->second();
      return 1;  // an exit code that the run never looks at
    };
    // Only the presence of these files matters, since onExecute answers in place of an interpreter
    // and their text is not run.
    for (auto name : {"mcscan.bat", "pktest.bat", "pkunzipb.bat"}) drive_.write(name, "@echo off\r\n");
  }

  // Runs the whole check run; gives the exit code.
  int run() {
    return ends([this] {
      start();
      check::checkRun();
    });
  }

  // Scripts both tools to write their verdict files and both cleanup commands to remove them.
  // Entries are assigned, so a later call replaces the earlier verdicts, and a test that wants a
  // different action must set it after this call.
  void verdicts(std::string test, std::string scan) {
    actions["PKTEST.BAT UPLOAD.ZIP"] = [this, test] { drive_.write("temp.fil", test); };
    actions["mcscan.bat"] = [this, scan] { drive_.write("temp.fi1", scan); };
    actions["del temp.fil"] = [this] { std::filesystem::remove(drive_.path("temp.fil")); };
    actions["if exist temp.fi1 del temp.fi1"] = [this] { std::filesystem::remove(drive_.path("temp.fi1")); };
  }

  // The marker keeps a log that was never created apart from one that was created empty.
  std::string log() { return drive_.exists("talvo-sy.log") ? drive_.read("talvo-sy.log") : "<none>"; }

  // The rows of the screen that hold text, without trailing blanks.
  std::vector<std::string> screen() {
    // Blank rows are dropped, so an index into the result is not a screen row: text on rows 10,
    // 11, 12 and 17 comes back as entries 0 to 3.
    std::vector<std::string> rows;
    for (int row = 1; row <= display_.rows(); ++row)
      if (auto text = display_.trimmedRow(row); !text.empty()) rows.push_back(text);
    return rows;
  }

  std::vector<std::string> commands;
  std::map<std::string, std::function<void()>> actions;
};

TEST_F(CheckRun, PassingUploadGetsTheTitleScreenAndThePassRecord) {
  verdicts("0", "0");
  EXPECT_EQ(run(), 0);
  // The order is part of the check. The attributes are cleared before the delete, and the answer
  // file is written before the delete that reads its confirmation from it.
  const std::vector<std::string> expectedCommands{
      "PKTEST.BAT UPLOAD.ZIP",
      "del temp.fil",
      "pkunzipb UPLOAD.ZIP",
      "mcscan.bat",
      "if exist temp.fi1 del temp.fi1",
      "attrib \\90210\\*.* -r",
      "echo Y >\\90218\\y.xxx",
      "echo. >>\\90218\\y.xxx",
      "echo. >>\\90218\\y.xxx",
      "del \\90210\\*.* <\\90218\\y.xxx >nul",
      "del \\90218\\y.xxx",
      "pkzip -z <comment.asi UPLOAD.ZIP",
  };
  EXPECT_EQ(commands, expectedCommands);
  EXPECT_EQ(log(), std::string(kDate) + " " + std::string(kTime) + " UPLOAD.ZIP Has Passes Inspection...\r\n");
  // No command in the list removes the two directories, so the run has to do that itself.
  EXPECT_FALSE(drive_.exists("90210"));
  EXPECT_FALSE(drive_.exists("90218"));
  EXPECT_EQ(dos_->output, "");

  // rowText gives a string counted from 0 while cell counts columns from 1, so offset 33 here and
  // column 34 below are the same place.
  EXPECT_EQ(display_.rowText(10).substr(33, 9), "Talvo.EXE");
  EXPECT_EQ(display_.cell(10, 34).attribute, 0x01);
  EXPECT_EQ(display_.cell(11, 26).attribute, 0x04);
  EXPECT_EQ(display_.rowText(11).find_first_not_of(' '), 25u);
  EXPECT_EQ(display_.rowText(12).find_first_not_of(' '), 33u);
  EXPECT_EQ(display_.cell(12, 34).attribute, 0x05);
  EXPECT_EQ(display_.trimmedRow(17),
            std::string(kDate) + " " + std::string(kTime) + " UPLOAD.ZIP Has passed inspection...");
  EXPECT_EQ(display_.cell(17, 1).attribute, 0x09);
  EXPECT_EQ(screen().size(), 4u);
}

TEST_F(CheckRun, NoArgumentFailsTheNameCheck) {
  useTail("   ");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(drive_.exists("90210"));
  const auto rows = screen();
  // An assertion, because the lines below index into rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].starts_with("Talvo.Exe v1.00"));
  EXPECT_EQ(display_.rowText(1).size(), 80u);
  EXPECT_EQ(display_.cell(1, 1).attribute, 0x03);
  EXPECT_EQ(rows[1], "That is an ivalid file name!");
  EXPECT_EQ(display_.cell(2, 1).attribute, 0x04);
  EXPECT_EQ(rows[2], std::string(kDate) + " " + std::string(kTime) + " Fail Check  No File Name Entered!");
  EXPECT_EQ(log(), std::string(kDate) + " " + std::string(kTime) + " Failed Check  No File Name Entered!\r\n");
}

TEST_F(CheckRun, UnusableCharactersFailTheNameCheckWithTheNameUnchanged) {
  for (std::string tail : {"a<b", "a>b", "a|b", "*.zip", "a?.zip"}) {
    useTail(tail);
    // The log is compared whole, so each pass starts without one. Removing a file that does not
    // exist is no error, which covers the first pass.
    std::filesystem::remove(drive_.path("talvo-sy.log"));
    commands.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(commands.empty()) << tail;
    std::string upper = tail;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(log(),
              std::string(kDate) + " " + std::string(kTime) + " Failed Check " + upper + " No File Name Entered!\r\n");
  }
}

TEST_F(CheckRun, FailedIntegrityTestStopsBeforeExtraction) {
  verdicts("1\r\n", "0");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(commands, std::vector<std::string>{"PKTEST.BAT UPLOAD.ZIP"});
  EXPECT_TRUE(drive_.exists("temp.fil"));
  EXPECT_TRUE(drive_.exists("90210"));
  EXPECT_EQ(log(), std::string(kDate) + " " + std::string(kTime) + " Failed Check UPLOAD.ZIP File Integrity\r\n");
  const auto rows = screen();
  EXPECT_EQ(rows[1], "Working On File UPLOAD.ZIP");
  EXPECT_EQ(rows[2], "PLEASE WAIT...");
  EXPECT_EQ(rows[3], "Testing File Integrity");
  EXPECT_EQ(rows.back(), std::string(kDate) + " " + std::string(kTime) + " Fail Check UPLOAD.ZIP File Integrity");
}

TEST_F(CheckRun, FoundVirusDeletesTheUploadAndLogsTwoLines) {
  drive_.write("upload.zip", "PK");
  verdicts("0", "1");
  actions["del UPLOAD.ZIP"] = [this] { std::filesystem::remove(drive_.path("upload.zip")); };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(commands.back(), "del UPLOAD.ZIP");
  EXPECT_FALSE(drive_.exists("upload.zip"));
  EXPECT_TRUE(drive_.exists("temp.fi1"));
  // The virus line comes first and carries no date or time; the usual failure record follows it.
  EXPECT_EQ(log(), "UPLOAD.ZIP Was infected With A Virus\r\n" + std::string(kDate) + " " + std::string(kTime) +
                       " Failed Check UPLOAD.ZIP Virus Scan\r\n");
  const auto rows = screen();
  EXPECT_EQ(rows[rows.size() - 2], "UPLOAD.ZIP Has been Deleted!");
  EXPECT_EQ(rows.back(), std::string(kDate) + " " + std::string(kTime) + " Fail Check UPLOAD.ZIP Virus Scan");
  // The cursor rests on the row below the last message, hence the step back by one.
  EXPECT_EQ(display_.cell(display_.cursor().row - 1, 1).attribute, 0x01);
}

// Only a 1 as the very first character fails an upload. " 1" and "01" pass because their first
// characters are a blank and a 0.
TEST_F(CheckRun, VerdictFilePasses) {
  for (std::string first :
       {std::string(1, '\0'), std::string(" 1"), std::string("Y"), std::string("\r\n"), std::string("01")}) {
    useTail("upload.zip");
    verdicts(first, first);
    std::filesystem::remove_all(drive_.path("90210"));
    std::filesystem::remove(drive_.path("talvo-sy.log"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log().ends_with("Has Passes Inspection...\r\n")) << testing::PrintToString(first);
  }
}

// Each case breaks one thing and expects the matching run-time error in the DOS output, with the
// earlier log line neither lost nor added to.
TEST_F(CheckRun, FatalFailuresLeaveTheLogAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"missing batch file", [this] { std::filesystem::remove(drive_.path("pkunzipb.bat")); }, "File not found"},
      {"work directory left over", [this] { std::filesystem::create_directory(drive_.path("90210")); },
       "Path/File access error"},
      {"answer directory left over", [this] { std::filesystem::create_directory(drive_.path("90218")); },
       "Path/File access error"},
      {"missing verdict", [this] { actions.erase("mcscan.bat"); }, "File not found"},
      {"empty verdict", [this] { actions["mcscan.bat"] = [this] { drive_.write("temp.fi1", ""); }; },
       "Input past end of file"},
      {"marked verdict", [this] { actions["PKTEST.BAT UPLOAD.ZIP"] = [this] { drive_.write("temp.fil", "\x1a"); }; },
       "Input past end of file"},
      {"extraction left a directory",
       [this] {
         // The scripted delete does not touch SUB, so the work directory is not empty when the run
         // comes to remove it.
         actions["pkunzipb UPLOAD.ZIP"] = [this] { std::filesystem::create_directory(drive_.path("90210/SUB")); };
       },
       "Path/File access error"},
  };
  for (const auto& c : cases) {
    useTail("upload.zip");
    // Directories left by the previous case would raise the access error by themselves and hide
    // the failure under test.
    for (auto dir : {"90210", "90218"}) std::filesystem::remove_all(drive_.path(dir));
    // A scan verdict left from an earlier case would be read in the "missing verdict" case, which
    // needs the file to be absent.
    std::filesystem::remove(drive_.path("temp.fi1"));
    drive_.write("talvo-sy.log", "earlier\r\n");
    actions.clear();
    verdicts("0", "0");
    // Must come after useTail and verdicts, which would otherwise restore the batch file or the
    // action that the case takes away.
    c.arrange();
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_TRUE(dos_->output.starts_with(reportHead(c.message))) << c.what << ": " << dos_->output;
    EXPECT_EQ(log(), "earlier\r\n") << c.what;
  }
}

TEST_F(CheckRun, MissingBatchFileStopsBeforeAnyCommandAndCreatesAnEmptyLog) {
  std::filesystem::remove(drive_.path("pktest.bat"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(dos_->output.starts_with(reportHead("File not found")));
  EXPECT_TRUE(dos_->output.ends_with("\r\n\r\nHit any key to return to system\r\n"));
  EXPECT_TRUE(screen()[0].starts_with("Talvo.Exe v1.00"));
}

// The cases pin a limit of 124 characters a command. "PKTEST.BAT " takes 11, so a name of 113 just
// fits and 114 does not. "pkzip -z <comment.asi " takes 22, so 113 gives 135 and fails at the
// twelfth command, while 102 gives exactly 124 and passes.
TEST_F(CheckRun, LongNamesFailAtTheFirstCommandThatIsTooLong) {
  struct Case {
    std::size_t length;
    bool passes;
    std::size_t commandsRun;
  };
  const Case cases[] = {
      {114, false, 0},   // "PKTEST.BAT " and the name: 125 characters
      {113, false, 11},  // everything up to the archive comment
      {102, true, 12},
  };
  for (const auto& c : cases) {
    const std::string name(c.length, 'N');
    useTail(name);
    for (auto dir : {"90210", "90218"}) std::filesystem::remove_all(drive_.path(dir));
    std::filesystem::remove(drive_.path("talvo-sy.log"));
    commands.clear();
    // The key holds the name, so it is set anew for each length; the name is already in upper case
    // and matches as it is.
    actions["PKTEST.BAT " + name] = [this] { drive_.write("temp.fil", "0"); };
    actions["mcscan.bat"] = [this] { drive_.write("temp.fi1", "0"); };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(commands.size(), c.commandsRun) << c.length;
    EXPECT_EQ(dos_->output.starts_with(reportHead("Illegal function call")), !c.passes) << c.length;
    EXPECT_EQ(log().ends_with("Has Passes Inspection...\r\n"), c.passes) << c.length;
  }
}

}  // namespace
}  // namespace talvo::testkit
