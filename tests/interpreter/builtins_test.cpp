// The built-in commands on a real drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/interpreter/run_interpreter.h"

namespace talvo::testkit {
namespace {

namespace fs = std::filesystem;

// Takes the write permission from owner, group and others and leaves the other permissions as they
// are. The commands under test see such a file as read-only.
void makeReadOnly(const TempDrive& drive, std::string_view name) {
  fs::permissions(drive.path(name), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The first check guards the second: is_empty throws for a path that does not exist, while
// is_directory just gives false.
bool isEmptyDirectory(const TempDrive& drive, std::string_view name) {
  return fs::is_directory(drive.path(name)) && fs::is_empty(drive.path(name));
}

TEST(CleanUp, AnswerFileAndWildcardDeleteEmptyTheWorkDirectory) {
  TempDrive drive;
  // The names differ in kind on purpose: a long one in mixed case, one without an extension and
  // one that is read-only. The pattern *.* has to take them all.
  drive.write("90210/a.txt", "a");
  drive.write("90210/Mixed.Case.Name", "b");
  drive.write("90210/noext", "c");
  drive.write("90210/locked.exe", "d");
  makeReadOnly(drive, "90210/locked.exe");
  fs::create_directories(drive.path("90218"));
  // The lines the check run hands over, in its order.
  EXPECT_EQ(runLine(drive, "attrib \\90210\\*.* -r").output, "");
  // The answer file is built up as "Y" and two blank lines. Each line keeps the blank that stood
  // before the redirection sign, so the answer that DEL reads is "Y" followed by a blank.
  EXPECT_EQ(runLine(drive, "echo Y >\\90218\\y.xxx").output, "");
  runLine(drive, "echo. >>\\90218\\y.xxx");
  runLine(drive, "echo. >>\\90218\\y.xxx");
  EXPECT_EQ(drive.read("90218/y.xxx"), "Y \r\n \r\n \r\n");
  // Deleting *.* asks for confirmation. The answer comes from the file and the question goes to
  // nul, so nothing is left to print. ATTRIB must have run before, or locked.exe would be refused.
  Finished run = runLine(drive, "del \\90210\\*.* <\\90218\\y.xxx >nul");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(isEmptyDirectory(drive, "90210"));
  // A single named file is deleted without a question; this run has no input to answer one.
  runLine(drive, "del \\90218\\y.xxx");
  EXPECT_TRUE(isEmptyDirectory(drive, "90218"));
}

TEST(Del, AsksBeforeEveryFileAndTakesOnlyYes) {
  TempDrive drive;
  // Blanks around the letter and either line end are accepted, in both cases of the letter. The
  // word "yes", an empty line and the end of the input all count as no.
  const std::pair<std::string_view, bool> answers[] = {
      {"Y\r\n", true},    {"y\n", true},   {"  Y  \r\n", true}, {"N\r\n", false},
      {"yes\r\n", false}, {"\r\n", false}, {"", false},
  };
  for (const auto& [answer, deletes] : answers) {
    // Both files are written anew for each answer, since the answer before may have deleted them.
    drive.write("dir/one.txt", "1");
    drive.write("dir/two", "2");
    // Naming a directory means all the files in it, which is why this asks just as *.* does.
    Finished run = runLine(drive, "del dir", answer);
    EXPECT_EQ(run.output, "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n") << answer;
    EXPECT_EQ(drive.exists("dir/one.txt"), !deletes) << answer;
    EXPECT_EQ(drive.exists("dir/two"), !deletes) << answer;
  }
}

TEST(Del, RefusesReadOnlyFilesUntilAttribClearsThem) {
  TempDrive drive;
  drive.write("keep.txt", "k");
  drive.write("other.txt", "o");
  makeReadOnly(drive, "keep.txt");
  // One refused file does not stop the rest: other.txt goes, keep.txt stays, and the run as a
  // whole still reports failure.
  Finished run = runLine(drive, "del *.txt");
  EXPECT_EQ(run.output, "Access denied\r\n");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(drive.exists("keep.txt"));
  EXPECT_FALSE(drive.exists("other.txt"));
  EXPECT_EQ(runLine(drive, "attrib keep.txt").output, "A      R     C:\\KEEP.TXT\r\n");
  EXPECT_EQ(runLine(drive, "attrib -R KEEP.TXT").exitCode, 0);
  EXPECT_EQ(runLine(drive, "attrib keep.txt").output, "A            C:\\KEEP.TXT\r\n");
  EXPECT_EQ(runLine(drive, "del KEEP.TXT").exitCode, 0);
  EXPECT_FALSE(drive.exists("keep.txt"));
  // A pattern without a match is reported with its name in capitals.
  EXPECT_EQ(runLine(drive, "attrib +r nothere.*").output, "File not found - NOTHERE.*\r\n");
}

TEST(Del, NeverFollowsALinkOutOfTheDrive) {
  TempDrive drive;
  TempDrive outside;
  outside.write("victim.txt", "v");
  // One link leads to a directory and one to a file, both on a second drive that the commands must
  // leave alone.
  fs::create_directory_symlink(outside.root(), drive.path("out"));
  fs::create_symlink(outside.path("victim.txt"), drive.path("link.txt"));
  runLine(drive, "attrib +r out\\*.*");
  runLine(drive, "del out\\victim.txt");
  // The answer is yes, so that a declined question can't be what saves the file.
  runLine(drive, "del out", "Y\r\n");
  runLine(drive, "del link.txt");
  runLine(drive, "rd out");
  runLine(drive, "copy link.txt copied.txt");
  // Only the state outside is checked, not the messages, so the commands are free to fail or to
  // remove the link itself. The write permission shows that ATTRIB +R did not reach through the
  // link either.
  EXPECT_TRUE(outside.exists("victim.txt"));
  EXPECT_EQ(outside.read("victim.txt"), "v");
  EXPECT_NE(fs::status(outside.path("victim.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  // A copy may leave some file behind, but it must not hold the outside contents.
  EXPECT_FALSE(drive.exists("copied.txt") && drive.read("copied.txt") == "v");
}

TEST(Builtins, FailuresGiveTheirMessageAndANonzeroErrorlevel) {
  TempDrive drive;
  drive.write("file.txt", "x");
  drive.write("full/inside", "");
  // All lines run on one drive in turn, so each failure must leave file.txt and full as they were
  // for the lines after it. The read at the end confirms this for file.txt, also after the attempt
  // to copy it onto itself.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"del nothere.txt", "File not found"},
      {"del *.none", "File not found"},
      {"del", "Required parameter missing"},
      {"erase a b", "Too many parameters"},
      {"cd nowhere", "Invalid directory"},
      {"md", "Required parameter missing"},
      {"md file.txt", "Unable to create directory"},
      {"md no\\such\\place", "Unable to create directory"},
      {"rd full", "Invalid path, not directory,\r\nor directory not empty"},
      {"rmdir file.txt", "Invalid path, not directory,\r\nor directory not empty"},
      {"ren nothere.txt x.txt", "Duplicate file name or file not found"},
      {"ren file.txt full", "Duplicate file name or file not found"},
      {"ren file.txt", "Required parameter missing"},
      {"type nothere.txt", "File not found"},
      {"copy nothere.txt x.txt", "File not found\r\n        0 file(s) copied"},
      {"copy file.txt file.txt", "File cannot be copied onto itself\r\n        0 file(s) copied"},
      {"set =x", "Syntax error"},
      {"break maybe", "Must specify ON or OFF"},
      {"attrib +q file.txt", "Invalid parameter"},
      {"a:", "Invalid drive specification"},
  };
  for (const auto& [line, message] : cases) {
    Finished run = runLine(drive, line);
    // The whole output is compared, so a message given twice or any extra text fails too.
    EXPECT_EQ(run.output, std::string(message) + "\r\n") << line;
    EXPECT_NE(run.exitCode, 0) << line;
  }
  EXPECT_EQ(drive.read("file.txt"), "x");
}

TEST(Builtins, DirectoriesRenameCopyAndType) {
  TempDrive drive;
  EXPECT_EQ(runLine(drive, "md NEWDIR").exitCode, 0);
  EXPECT_TRUE(fs::is_directory(drive.path("newdir")));
  EXPECT_EQ(runLine(drive, "cd newdir").output, "");
  EXPECT_EQ(runLine(drive, "cd").output, "C:\\\r\n");  // each run starts afresh at the root
  // The text after the end-of-file mark tells the two ways of reading apart: TYPE stops at the
  // mark, while a plain copy takes every byte.
  drive.write("a.txt",
              "first\r\n\x1A"
              "ignored");
  drive.write("b.txt", "second\r\n");
  EXPECT_EQ(runLine(drive, "type A.TXT").output, "first\r\n");
  EXPECT_EQ(runLine(drive, "copy a.txt newdir").output, "        1 file(s) copied\r\n");
  EXPECT_EQ(drive.read("newdir/a.txt"),
            "first\r\n\x1A"
            "ignored");
  // Joining reads each source as text up to its mark and writes a single mark at the very end, so
  // "ignored" is lost here.
  EXPECT_EQ(runLine(drive, "copy a.txt+b.txt both.txt").output, "        1 file(s) copied\r\n");
  EXPECT_EQ(drive.read("both.txt"), "first\r\nsecond\r\n\x1A");
  // The "*" in the new name stands for the old base name, giving both.bak.
  EXPECT_EQ(runLine(drive, "ren both.txt *.bak").exitCode, 0);
  EXPECT_TRUE(drive.exists("both.bak"));
  // The copy of a.txt made above is still inside, so the directory can be removed only after that
  // file is deleted.
  EXPECT_EQ(runLine(drive, "rd newdir").exitCode, 1);
  EXPECT_EQ(runLine(drive, "del newdir\\a.txt").exitCode, 0);
  EXPECT_EQ(runLine(drive, "rd newdir").exitCode, 0);
  EXPECT_FALSE(drive.exists("newdir"));
}

// "C:" is the current directory of the drive, for a joined copy as for a
// plain one: the joined text lands in the current directory, not the root.
TEST(Copy, DriveAloneIsTheCurrentDirectoryForEveryMode) {
  TempDrive drive;
  drive.write("a.txt", "first\r\n");
  drive.write("b.txt", "second\r\n");
  // The CD has to be in the batch file with the copies, because a separate run would start at the
  // root again.
  drive.write("t.bat", "@echo off\r\ncd sub\r\ncopy \\a.txt c:\r\ncopy \\a.txt+\\b.txt c:\r\n");
  fs::create_directories(drive.path("sub"));
  Finished run = runLine(drive, "t.bat");
  EXPECT_EQ(run.output, "        1 file(s) copied\r\n        1 file(s) copied\r\n");
  // The joined copy takes the name of its first source, a.txt, and so replaces the plain copy made
  // just before. Were "C:" the root, it would have touched the a.txt there, which the next check
  // rules out.
  EXPECT_EQ(drive.read("sub/a.txt"), "first\r\nsecond\r\n\x1A");
  EXPECT_EQ(drive.read("a.txt"), "first\r\n");
}

// A name that leads to the file being copied, through a directory link
// inside the drive or as a second hard link, is that file: the copy is
// refused instead of emptying it.
TEST(Builtins, CopyOntoTheSameFileUnderAnotherNameIsRefused) {
  TempDrive drive;
  drive.write("real/file.txt", "keep me\r\n");
  // The link's target is relative, so it is resolved from the directory that holds the link and
  // stays inside the drive.
  fs::create_directory_symlink("real", drive.path("alias"));
  fs::create_hard_link(drive.path("real/file.txt"), drive.path("twin.txt"));
  // The cases are a path through the link, a destination given only as a directory, a second hard
  // link, and a joined copy whose second source is the destination. Comparing names would miss the
  // first three.
  for (std::string_view line : {"copy alias\\file.txt real\\file.txt", "copy real\\file.txt alias",
                                "copy twin.txt real\\file.txt", "copy twin.txt+real\\file.txt real\\file.txt"}) {
    Finished run = runLine(drive, line);
    EXPECT_NE(run.output.find("File cannot be copied onto itself"), std::string::npos) << line << run.output;
    EXPECT_NE(run.exitCode, 0) << line;
    EXPECT_EQ(drive.read("real/file.txt"), "keep me\r\n") << line;
  }
  // Two different files of the same name are no such pair.
  drive.write("other/file.txt", "other\r\n");
  // The destination works out to real\file.txt, which shares only its name with the source, so it
  // is overwritten as usual.
  EXPECT_EQ(runLine(drive, "copy other\\file.txt alias").exitCode, 0);
  EXPECT_EQ(drive.read("real/file.txt"), "other\r\n");
}

TEST(Builtins, EchoVerPathBreakAndCls) {
  TempDrive drive;
  // ECHO drops just one separator after its name: of two blanks the second is printed, and a dot
  // or semicolon directly after the name is dropped in the same way.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"echo", "ECHO is on\r\n"},
      {"echo.", "\r\n"},
      {"echo.text", "text\r\n"},
      {"echo  two blanks", " two blanks\r\n"},
      {"ECHO;x", "x\r\n"},
      {"ver", "\r\nTalvo DOS Version 5.00\r\n\r\n"},
      {"path", "PATH=C:\\BIN;C:\\DOS\r\n"},
      {"cls", "\x1b[2J\x1b[H"},
      {"rem echo nothing", ""},
      {"break", "BREAK is off\r\n"},
  };
  for (const auto& [line, output] : cases)
    EXPECT_EQ(runOnDrive(drive, "/C " + std::string(line), {}, {"PATH=C:\\BIN;C:\\DOS"}).output, output) << line;
  // A lone ";" empties the path, and the next PATH reports that there is none. The setting
  // commands print nothing, so the three lines of output come from the three queries. They share
  // one batch file because the settings have to last from line to line.
  drive.write("p.bat", "@path ;\r\n@path\r\n@path \\tools\r\n@path\r\n@break on\r\n@break\r\n");
  EXPECT_EQ(runLine(drive, "p").output, "No Path\r\nPATH=\\tools\r\nBREAK is on\r\n");
}

TEST(Builtins, PauseWaitsForAKeyFromInput) {
  TempDrive drive;
  drive.write("p.bat", "@pause\r\n@echo after\r\n");
  EXPECT_EQ(runLine(drive, "p", "x").output, "Press any key to continue . . .\r\nafter\r\n");
  // The end of the input counts as a key, so a batch file run without input goes on instead of
  // waiting for ever.
  EXPECT_EQ(runLine(drive, "p").output, "Press any key to continue . . .\r\nafter\r\n");
}

}  // namespace
}  // namespace talvo::testkit
