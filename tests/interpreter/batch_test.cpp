// Batch files run by the interpreter: parameters, echo, labels, conditions,
// loops, calls and chaining.
#include <gtest/gtest.h>

#include "tests/interpreter/run_interpreter.h"

namespace talvo::testkit {
namespace {

// Runs a batch file with these contents, called T.BAT, with the parameters.
Finished runBatch(TempDrive& drive, std::string_view contents, std::string_view parameters = {},
                  std::vector<std::string> environment = {}) {
  // Tests that call this repeatedly on one drive depend on each call replacing the T.BAT of the
  // call before.
  drive.write("t.bat", contents);
  // The blank after the name is there even without parameters. The empty third argument is the
  // input, so these batch files have nothing to read from it.
  return runLine(drive, "t.bat " + std::string(parameters), {}, std::move(environment));
}

// Blanks, commas, semicolons and equals signs all part the parameters, so "one two,three;4=5 6 7 8
// 9 ten eleven" makes eleven. One SHIFT moves "one" into %0 and the tenth, "ten", into %9. After
// three shifts %8 is parameter 8 + 3 = 11, "eleven", and %9 would be the twelfth, which is empty.
// "%%" comes out as a single percent sign.
TEST(Batch, ParametersAndShiftPastNine) {
  TempDrive drive;
  Finished run = runBatch(drive,
                          "@echo off\r\n"
                          "echo %0 %1 %2 %9 [%%]\r\n"
                          "shift\r\n"
                          "echo %0 %9\r\n"
                          "shift\r\n"
                          "shift\r\n"
                          "echo %8 [%9]\r\n",
                          "one two,three;4=5 6 7 8 9 ten eleven");
  EXPECT_EQ(run.output,
            "t.bat one two 9 [%]\r\n"
            "one ten\r\n"
            "eleven []\r\n");
}

TEST(Batch, EchoIsOnAtTheStartAndEchoesEachLineWithThePrompt) {
  TempDrive drive;
  // An echoed line is shown after substitution, "echo hi" and not "echo %1", and an empty line
  // goes before its prompt. ECHO OFF itself is still shown unless "@" hides it, since echo is on
  // when that line is read. In the last case echo is on again, yet neither the label nor the "@"
  // line is shown.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"echo %1\r\n", "\r\nC:\\>echo hi\r\nhi\r\n"},
      {"@echo %1\r\n", "hi\r\n"},
      {"@echo off\r\necho %1\r\necho\r\n", "hi\r\nECHO is off\r\n"},
      {"echo off\r\necho %1\r\n", "\r\nC:\\>echo off\r\nhi\r\n"},
      {"@echo off\r\necho on\r\n:label\r\n@echo quiet\r\necho\r\n", "quiet\r\n\r\nC:\\>echo\r\nECHO is on\r\n"},
  };
  for (const auto& [contents, output] : cases) EXPECT_EQ(runBatch(drive, contents, "hi").output, output) << contents;
}

TEST(Batch, GotoFindsLabelsInAnyCaseAndAMissingOneEndsTheBatch) {
  TempDrive drive;
  // The jumps run forward to second, back to first and forward to end. This covers a label in
  // another case, one indented and followed by more words, and a GOTO that writes the colon
  // itself. Each label stands in the file once, so the order of the output proves where each jump
  // landed.
  Finished run = runBatch(drive,
                          "@echo off\r\n"
                          "goto Second\r\n"
                          ":first\r\n"
                          "echo first\r\n"
                          "goto :END\r\n"
                          "  :SECOND extra words\r\n"
                          "echo second\r\n"
                          "goto first\r\n"
                          ":end\r\n"
                          "echo end\r\n");
  EXPECT_EQ(run.output, "second\r\nfirst\r\nend\r\n");
  EXPECT_EQ(run.exitCode, 0);
  // The line after the failed GOTO must not run: the message is the whole output, and the failure
  // shows in the exit code.
  run = runBatch(drive, "@echo off\r\ngoto nowhere\r\necho after\r\n");
  EXPECT_EQ(run.output, "Label not found\r\n");
  EXPECT_NE(run.exitCode, 0);
}

TEST(Batch, IfErrorlevelExistAndStrings) {
  TempDrive drive;
  drive.write("there.txt", "");
  drive.write("sub/x", "");
  // ERRORLEVEL n holds for n or more, so after exit code 3 the test for 3 passes and the one for 4
  // fails. ECHO leaves the level alone, which lets the later line still see 3, and a command that
  // isn't found sets at least 127. A directory does not count for EXIST by its own name, only
  // through the "nul" inside it. String comparison minds case, and the quotes keep the left side
  // from being empty when %2 is.
  Finished run = runBatch(drive,
                          "@echo off\r\n"
                          "exit-code 3\r\n"
                          "if errorlevel 3 echo at least 3\r\n"
                          "if errorlevel 4 echo wrong 4\r\n"
                          "if not errorlevel 4 echo below 4\r\n"
                          "echo echo keeps the level\r\n"
                          "if errorlevel 3 echo still 3\r\n"
                          "nosuchtool\r\n"
                          "if errorlevel 127 echo missing tool\r\n"
                          "if exist THERE.TXT echo there\r\n"
                          "if exist *.txt echo pattern\r\n"
                          "if not exist gone.txt echo not there\r\n"
                          "if exist sub echo directory is no file\r\n"
                          "if exist sub\\nul echo directory by nul\r\n"
                          "if %1==FOO.ZIP echo same\r\n"
                          "if %1==foo.zip echo wrong case\r\n"
                          "if not \"%2\"==\"\" echo wrong empty\r\n"
                          "if \"%2\"==\"\" echo empty\r\n",
                          "FOO.ZIP");
  EXPECT_EQ(run.output,
            "at least 3\r\nbelow 4\r\necho keeps the level\r\nstill 3\r\n"
            "Bad command or file name\r\nmissing tool\r\n"
            "there\r\npattern\r\nnot there\r\ndirectory by nul\r\n"
            "same\r\nempty\r\n");
  // An empty left side, a missing command and a single "=" are errors of syntax, not conditions
  // that are false. The "@" keeps the line itself out of the output, so the message can be
  // compared whole.
  for (std::string_view bad : {"if errorlevel x echo a", "if exist", "if ==a echo x", "if a==a", "if a=b echo x"}) {
    Finished syntax = runBatch(drive, "@" + std::string(bad) + "\r\n");
    EXPECT_EQ(syntax.output, "Syntax error\r\n") << bad;
    EXPECT_NE(syntax.exitCode, 0) << bad;
  }
}

TEST(Batch, ForLoopsOverWordsAndMatchingFiles) {
  TempDrive drive;
  drive.write("a.txt", "");
  drive.write("sub/b.txt", "");
  drive.write("sub/c.txt", "");
  // The parameter is the text "%%v", the same as the loop variable is written. It must come out
  // unchanged as the second item, neither halved to "%v" nor replaced by a loop value. A pattern
  // that matches no file gives no passes at all.
  Finished run = runBatch(drive,
                          "@echo off\r\n"
                          "for %%v in (one %1 three) do echo item %%v\r\n"
                          "for %%f in (sub\\*.txt) do echo file %%f>>list.txt\r\n"
                          "for %%f in (*.none) do echo never %%f\r\n",
                          "%%v");
  EXPECT_EQ(run.output, "item one\r\nitem %%v\r\nitem three\r\n");
  // The redirection is applied on each pass, so only appending keeps both lines. They are looked
  // for one by one because the order in which files are found is left open. The names keep the
  // directory as typed and show the file name in capitals.
  std::string list = drive.read("list.txt");
  EXPECT_NE(list.find("file sub\\B.TXT\r\n"), std::string::npos);
  EXPECT_NE(list.find("file sub\\C.TXT\r\n"), std::string::npos);
  // On a command line the loop variable takes one percent sign, where a batch file needs two.
  EXPECT_EQ(runLine(drive, "for %x in (a b) do echo %x").output, "a\r\nb\r\n");
  EXPECT_EQ(runLine(drive, "for %x in (a b echo %x").output, "Syntax error\r\n");
}

TEST(Batch, CallReturnsAndABatchFileWithoutCallTakesOver) {
  TempDrive drive;
  drive.write("inner.bat", "@echo inner %1\r\n@exit-code 2\r\n");
  // CALL comes back with the errorlevel that inner.bat left, so "back" is printed. Without CALL
  // the rest of T.BAT is dropped: "never" stays unprinted and the exit code is the 2 of the second
  // inner run.
  Finished run =
      runBatch(drive, "@echo off\r\ncall inner first\r\nif errorlevel 2 echo back\r\ninner second\r\necho never\r\n");
  EXPECT_EQ(run.output, "inner first\r\nback\r\ninner second\r\n");
  EXPECT_EQ(run.exitCode, 2);
  // Echo off in a called batch file ends with it.
  drive.write("quiet.bat", "@echo off\r\n");
  EXPECT_EQ(runBatch(drive, "@call quiet\r\necho\r\n").output, "\r\nC:\\>echo\r\nECHO is on\r\n");
  // A batch file that calls itself ends when the memory for its calls runs out.
  Finished deep = runBatch(drive, "@call t\r\n");
  EXPECT_NE(deep.output.find("Insufficient memory"), std::string::npos);
}

TEST(Batch, LineEndsEndOfFileMarkAndAVanishedFile) {
  TempDrive drive;
  // A bare line feed ends a line just as a carriage return with line feed does. The end-of-file
  // mark ends the last line too, so "three" is still run while the text after the mark is not.
  EXPECT_EQ(runBatch(drive, "@echo one\n@echo two\r\n@echo three\x1A@echo four\r\n").output, "one\r\ntwo\r\nthree\r\n");
  // Deleting the running batch file succeeds. The failure comes when the next line is to be read,
  // so "after" is not reached.
  Finished run = runBatch(drive, "@echo off\r\ndel t.bat\r\necho after\r\n");
  EXPECT_EQ(run.output, "Batch file missing\r\n");
  EXPECT_FALSE(drive.exists("t.bat"));
}

// The batch file is read as if opened anew for each line: one written over
// in place, one put in its place under its name, and one that grew are all
// read on from the position reached, and searched through by a GOTO.
TEST(Batch, FileChangedWhileItRunsIsReadOnAtThePosition) {
  TempDrive drive;
  // The first two lines must be the same bytes in both files. Reading goes on at byte 36 (11 for
  // the first line, 25 for the second), which is the start of the third line in either one.
  // Different lengths would land in the middle of a line.
  drive.write("new.txt", "@echo off\r\ncopy new.txt t.bat >nul\r\necho new third\r\n");
  EXPECT_EQ(runBatch(drive, "@echo off\r\ncopy new.txt t.bat >nul\r\necho old third\r\n").output, "new third\r\n");

  // Here another file takes over the name, so reading on from a handle kept open on the first file
  // would give "old third".
  drive.write("other.txt", "@echo off\r\nmv other.txt t.bat\r\necho new third\r\n");
  EXPECT_EQ(runBatch(drive, "@echo off\r\nmv other.txt t.bat\r\necho old third\r\n").output, "new third\r\n");

  // The doubled backslashes leave "\r\n" for the shell's printf to turn into a line end. The batch
  // file had no third line when it started.
  drive.write("grow.sh", "printf 'echo appended\\r\\n' >>t.bat\n");
  EXPECT_EQ(runBatch(drive, "@echo off\r\nsh grow.sh\r\n").output, "appended\r\n");
  // A GOTO searches the file as it is when the search begins.
  drive.write("label.sh", "printf ':there\\r\\necho found\\r\\n' >>t.bat\n");
  EXPECT_EQ(runBatch(drive, "@echo off\r\nsh label.sh\r\ngoto there\r\n").output, "found\r\n");
}

TEST(Batch, SubstitutedTextIsNeverStructure) {
  TempDrive drive;
  // X holds redirection and pipe signs, and the parameter is itself "%X%". The signs must be
  // printed as text, also after going through SET into Y, and the text put in for %1 must not be
  // expanded a second time.
  Finished run = runBatch(drive, "@echo off\r\necho %X% %1\r\nset Y=%X%\r\necho %Y%\r\n", "%X%", {"X=<in >out | sort"});
  EXPECT_EQ(run.output, "<in >out | sort %X%\r\n<in >out | sort\r\n");
  EXPECT_FALSE(drive.exists("out"));
  // The batch file's own redirection takes a substituted name.
  runBatch(drive, "@echo hi >%1.txt\r\n", "named");
  // The blank before ">" belongs to the echoed text, hence "hi" with a blank after it.
  EXPECT_EQ(drive.read("named.txt"), "hi \r\n");
}

TEST(Batch, EnvironmentVariablesAndSet) {
  TempDrive drive;
  // Variable names are found in any case. SET with nothing after the "=" removes the variable, and
  // a name that is not set expands to nothing, giving "[]".
  Finished run = runBatch(drive,
                          "@echo off\r\n"
                          "set name=value with blanks\r\n"
                          "echo [%NAME%] [%Name%]\r\n"
                          "set name=\r\n"
                          "echo [%NAME%]\r\n"
                          "set\r\n");
  EXPECT_TRUE(run.output.starts_with("[value with blanks] [value with blanks]\r\n[]\r\n")) << run.output;
  EXPECT_NE(run.output.find("TALVO_ROOT="), std::string::npos);
  // This looks for "NAME=" anywhere in the listing, so a variable whose name merely ends in NAME
  // would fail it as well.
  EXPECT_EQ(run.output.find("NAME="), std::string::npos);
}

}  // namespace
}  // namespace talvo::testkit
