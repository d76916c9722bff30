// The interpreter as the check run and the batch files use it: its start,
// redirection, pipes, and the programs it starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/interpreter/run_interpreter.h"

namespace talvo::testkit {
namespace {

TEST(Start, RunsTheSlashCLineAndExitsWithItsErrorlevel) {
  TempDrive drive;
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"/C echo hi", "hi\r\n", 0},
      {"/c echo hi", "hi\r\n", 0},
      {"/Cecho hi", "hi\r\n", 0},
      {"  /C  echo hi", "hi\r\n", 0},
      {"/C exit-code 3", "", 3},
      {"/C nosuchprogram x", "Bad command or file name\r\n", 127},
      {"/C", "", 0},
  };
  for (const auto& [tail, output, code] : cases) {
    Finished run = runOnDrive(drive, tail);
    EXPECT_EQ(run.output, output) << tail;
    EXPECT_EQ(run.exitCode, code) << tail;
  }
}

TEST(Start, TheLongestCommandArrivesWhole) {
  // "/C " and a command of 124 characters: the longest a caller hands over.
  TempDrive drive;
  const std::string text(119, 'x');
  Finished run = runOnDrive(drive, "/C echo " + text);
  EXPECT_EQ(run.output, text + "\r\n");
}

// The built interpreter under a file-size limit says that the disk is full,
// as a batch file can test, instead of being killed by the signal.
TEST(Start, FileSizeLimitIsAFullDiskNotAKill) {
  TempDrive drive;
  TempDrive tools;
  drive.write("big.txt", std::string(4096, 'x'));
  tools.write("limited", std::string("#!/bin/sh\nulimit -f 1\nexec '") + TALVO_COMMAND + "' \"$1\"\n");
  std::filesystem::permissions(tools.path("limited"), std::filesystem::perms::owner_all);
  Finished run = runOnDrive(drive, "/C copy big.txt out.txt", {}, {}, tools.path("limited").string());
  EXPECT_EQ(run.output, "Insufficient disk space\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(run.exitCode, 1);
}

TEST(Start, WithoutATailReadsLinesUntilExit) {
  TempDrive drive;
  Finished run = runOnDrive(drive, "", "echo one\r\nexit-code 4\necho two\r\nexit\r\necho three\r\n");
  EXPECT_EQ(run.output, "one\r\ntwo\r\n");
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(runOnDrive(drive, "", "echo last").output, "last\r\n");  // the end of input ends it too
}

TEST(Start, CommandLineIsTakenAsItStands) {
  TempDrive drive;
  Finished run = runLine(drive, "echo %PATH% %1 %%", {}, {"X=1"});
  EXPECT_EQ(run.output, "%PATH% %1 %%\r\n");
}

TEST(Redirection, OutputAppendAndInput) {
  TempDrive drive;
  runLine(drive, "echo first >OUT.TXT");
  runLine(drive, "echo second>>out.txt");
  EXPECT_EQ(drive.read("out.txt"), "first \r\nsecond\r\n");
  // An append replaces a final end-of-file mark.
  drive.write("marked.txt", "text\r\n\x1A");
  runLine(drive, "echo more >>marked.txt");
  EXPECT_EQ(drive.read("marked.txt"), "text\r\nmore \r\n");
  drive.write("answers", "Y\r\n");
  EXPECT_EQ(runLine(drive, "argv-probe <answers x").output, "[x]\n");
  Finished toNul = runLine(drive, "echo gone >nul");
  EXPECT_EQ(toNul.output, "");
  EXPECT_FALSE(drive.exists("nul"));
}

TEST(Redirection, FromAMissingFileRunsNothing) {
  TempDrive drive;
  Finished run = runLine(drive, "echo never >made.txt <missing.txt");
  EXPECT_EQ(run.output, "File not found\r\n");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(drive.exists("made.txt") ? drive.read("made.txt") : "", "");
  Finished bad = runLine(drive, "echo x >");
  EXPECT_EQ(bad.output, "Syntax error\r\n");
  EXPECT_NE(bad.exitCode, 0);
}

TEST(Pipes, FeedTheNextCommandThroughATemporaryFileThatGoes) {
  TempDrive drive;
  drive.write("keep.txt", "");
  Finished run = runLine(drive, "echo b | sort");
  EXPECT_EQ(run.output, "b \r\n");
  EXPECT_EQ(runLine(drive, "type keep.txt | echo x| wc -c").output, "3\n");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(drive.root()))
    entries += entry.path().filename() != "confine.lst";
  EXPECT_EQ(entries, 1u);  // only keep.txt (beside the ruleset): the pipe files are gone
}

TEST(Programs, HostProgramErrorlevelsTellMissingFromFailing) {
  TempDrive drive;
  drive.write("notaprog.exe", "this is text, not a program\r\n");
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"exit-code 0", "", 0},
      {"exit-code 1", "", 1},
      {"exit-code 200", "", 200},
      {"EXIT-CODE 5", "", 5},  // a host name is also found in lower case
      {"false", "", 1},
      {"nosuchtool", "Bad command or file name\r\n", 127},
      {"\\sub\\nosuch", "Bad command or file name\r\n", 127},
      {"notaprog", "Bad command or file name\r\n", 126},
  };
  for (const auto& [line, output, code] : cases) {
    Finished run = runLine(drive, line);
    EXPECT_EQ(run.output, output) << line;
    EXPECT_EQ(run.exitCode, code) << line;
  }
}

// TALVO_TIME_LIMIT bounds each host program's time: one that outlives it
// is stopped and gives 124; a value that is not whole seconds runs nothing.
TEST(Programs, TimeLimitStopsAHostProgramAndABadLimitRunsNothing) {
  TempDrive drive;
  drive.write("limit.bat",
              "@ECHO OFF\r\nSET TALVO_TIME_LIMIT=1\r\nsleep 30\r\nIF ERRORLEVEL 124 ECHO stopped\r\n"
              "exit-code 3\r\nIF ERRORLEVEL 4 ECHO wrong\r\nIF ERRORLEVEL 3 ECHO quick\r\n");
  Finished limited = runLine(drive, "limit.bat");
  EXPECT_EQ(limited.output, "stopped\r\nquick\r\n");
  for (std::string value : {"0", "abc", "1.5", "-3", "86401", " 5"}) {
    Finished refused = runLine(drive, "exit-code 0", {}, {"TALVO_TIME_LIMIT=" + value});
    EXPECT_EQ(refused.output, "Invalid TALVO_TIME_LIMIT: whole seconds from 1 to 86400\r\n") << value;
    EXPECT_EQ(refused.exitCode, 126) << value;
  }
}

TEST(Programs, DosNamesOfExistingFilesReachHostProgramsAsHostPaths) {
  TempDrive drive;
  drive.write("foo.zip", "");
  drive.write("sub/inner.txt", "");
  std::string root = drive.root().string();
  Finished run = runLine(drive, "argv-probe -t FOO.ZIP \\SUB SUB\\INNER.TXT \\new.txt -x *.* nothere");
  EXPECT_EQ(run.output, "[-t]\n[" + root + "/foo.zip]\n[" + root + "/sub]\n[" + root + "/sub/inner.txt]\n[" + root +
                            "/new.txt]\n[-x]\n[*.*]\n[nothere]\n");
}

// A name that two host entries answer to reaches no host program, written
// as a name or as a path: as written, the program would open one of them.
// Names of nothing still pass as they are written, and device names as the
// host's devices.
TEST(Programs, NamesOfTwinsStartNoHostProgram) {
  TempDrive drive;
  drive.write("a.zip", "clean");
  drive.write("a.zip ", "infected");
  drive.write("sub/b.zip", "");
  drive.write("sub/B.ZIP.", "");
  for (const char* line : {"argv-probe a.zip", "argv-probe A.ZIP", "argv-probe .\\a.zip", "argv-probe sub/b.zip",
                           "argv-probe -x SUB\\B.ZIP"}) {
    Finished run = runLine(drive, line);
    EXPECT_EQ(run.output, "Access denied\r\n") << line;
    EXPECT_EQ(run.exitCode, 126) << line;
  }
  Finished run = runLine(drive, "argv-probe nothere NUL con");
  EXPECT_EQ(run.output, "[nothere]\n[/dev/null]\n[/dev/tty]\n");
}

TEST(Programs, SwitchesStaySwitchesWhenFilesOfTheirNameExist) {
  TempDrive drive;
  drive.write("-t", "");
  drive.write("-d", "");
  std::string root = drive.root().string();
  Finished run = runLine(drive, "argv-probe -t -D .\\-t \\-d");
  EXPECT_EQ(run.output, "[-t]\n[-D]\n[" + root + "/-t]\n[" + root + "/-d]\n");
}

TEST(Programs, HostileParametersReachTheProgramAsPlainText) {
  TempDrive drive;
  drive.write("t.bat", "@argv-probe %1 %2 %3 %4 %5 %6 %7 %8 %9\r\n@echo %HOSTILE%\r\n");
  Finished run =
      runOnDrive(drive, "/C t.bat $(touch\tmade) `touch made` && rm %PATH% ;x ..\\..\\x", {}, {"HOSTILE=a>made|b"});
  std::string root = drive.root().string();
  EXPECT_EQ(run.output,
            "[$(touch]\n[made)]\n[`touch]\n[made`]\n[&&]\n[rm]\n[%PATH%]\n[x]\n[..\\..\\x]\n"
            "a>made|b\r\n");
  EXPECT_FALSE(drive.exists("made"));
  EXPECT_FALSE(drive.exists("made)"));
  EXPECT_FALSE(drive.exists("made`"));
}

TEST(Programs, DosProgramsAndBatchFilesAreFoundWithTheirExtensions) {
  TempDrive drive;
  drive.write("pkunzipb.bat", "@echo unzip %1\r\n");
  drive.write("bin/tool.bat", "@echo tool on the path\r\n");
  drive.write("PKTEST.BAT", "@echo test %1\r\n");
  EXPECT_EQ(runLine(drive, "pkunzipb FOO.ZIP").output, "unzip FOO.ZIP\r\n");
  EXPECT_EQ(runLine(drive, "PKTEST.BAT FOO.ZIP").output, "test FOO.ZIP\r\n");
  EXPECT_EQ(runLine(drive, "\\bin\\tool").output, "tool on the path\r\n");
  EXPECT_EQ(runLine(drive, "tool", {}, {}).output, "Bad command or file name\r\n");
  EXPECT_EQ(runOnDrive(drive, "/C tool", {}, {"PATH=C:\\BIN"}).output, "tool on the path\r\n");
}

TEST(SharedState, DirectoryAndBreakSettingGoBackToTheCaller) {
  TempDrive drive;
  std::filesystem::create_directories(drive.path("work/deeper"));
  std::filesystem::create_symlink(TALVO_COMMAND, drive.path("command.com"));
  drive.write("work/go.bat", "@cd work\\deeper\r\n@break on\r\n");
  Finished run = runOnDrive(drive, "\\COMMAND.COM cd work", {}, {}, TALVO_CALLER);
  EXPECT_EQ(run.output, "code=0 dir=[WORK] break=off\n");
  run = runOnDrive(drive, "\\COMMAND.COM \\work\\go.bat", {}, {}, TALVO_CALLER);
  EXPECT_EQ(run.output, "code=0 dir=[WORK\\DEEPER] break=on\n");
}

}  // namespace
}  // namespace talvo::testkit
