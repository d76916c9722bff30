// Every road through the check run, with scripted batch files on the drive.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;
using testkit::StandardOutput;

// The commands that the road of a pass hands to the interpreter, in order.
std::vector<std::string> passCommands(std::string_view name) {
  // The command patterns are compared as plain strings, so the name goes in unescaped, unlike in
  // passOutput. Callers pass it already in capitals, as the run hands it on.
  std::string n(name);
  // The order carries the cleanup. attrib takes off the read-only marks that would make del skip
  // files. Three echo commands then build y.xxx as "Y" and two empty lines, and del reads its
  // confirmation from there instead of waiting at the keyboard. Making and removing the
  // directories 90210 and 90218 is not in the list, because no command does it.
  return {"/C PKTEST.BAT " + n,
          "/C del temp.fil",
          "/C pkunzipb " + n,
          "/C mcscan.bat",
          "/C if exist temp.fi1 del temp.fi1",
          "/C attrib \\90210\\*.* -r",
          "/C echo Y >\\90218\\y.xxx",
          "/C echo. >>\\90218\\y.xxx",
          "/C echo. >>\\90218\\y.xxx",
          "/C del \\90210\\*.* <\\90218\\y.xxx >nul",
          "/C del \\90218\\y.xxx",
          "/C pkzip -z <comment.asi " + n};
}

// The whole redirected output of a pass, one regular expression for each line. Fixed text
// therefore needs its dots escaped, and the name goes through literal().
std::vector<std::string> passOutput(std::string_view name) {
  std::vector<std::string> lines = throughScan(name) + std::vector<std::string>{
                                                           "Please Wait, Removing Old Files",
                                                           "Adding Zip Comment From `COMMENT\\.ASI'",
                                                       };
  // From here on the lines mirror the final screen: 9 empty, 3 of title, 4 empty, then the verdict
  // as the 17th, which is the row where PassOnTheTerminal looks for it.
  for (int i = 0; i < 9; ++i) lines.push_back("");
  // The blanks behind the text are part of the output: 33 + 9 + 23 makes a line of 65 characters.
  // On the terminal, rowText gives the same row without them.
  lines.push_back(std::string(33, ' ') + "Talvo\\.EXE" + std::string(23, ' '));
  // Only position and length are pinned, not the wording: 25 blanks, then 41 characters of which
  // the first is not a blank. The next line does the same with 33 blanks and 33 characters.
  lines.push_back(std::string(25, ' ') + "[^ ].{40}");
  lines.push_back(std::string(33, ' ') + "[^ ].{32}");
  for (int i = 0; i < 4; ++i) lines.push_back("");
  lines.push_back(std::string(kStamp) + " " + literal(name) + " Has passed inspection\\.\\.\\.");
  return lines;
}

// Holds one passing run against everything it leaves behind: output, commands, log, files, and
// what the last tool was given.
TEST(CheckRun, PassRedirected) {
  TalvoDrive drive;
  drive.installTools();
  drive.recordCommands();
  drive.write("foo.zip", "PK\x03\x04");
  EXPECT_TRUE(linesMatch(drive.runToFile("foo.zip"), passOutput("FOO.ZIP")));
  EXPECT_EQ(drive.commands(), passCommands("FOO.ZIP"));
  // The log words the verdict differently from the screen, so this pattern cannot be shared with
  // passOutput.
  EXPECT_TRUE(
      linesMatch(drive.read("talvo-sy.log"), {std::string(kStamp) + " FOO\\.ZIP Has Passes Inspection\\.\\.\\."}));
  // A leftover 90210 or 90218 would stop the next run with "Path/File access error", as FatalStops
  // shows, so a pass has to clear both away.
  for (const char* gone : {"90210", "90218", "temp.fil", "temp.fi1"}) EXPECT_FALSE(drive.exists(gone)) << gone;
  EXPECT_TRUE(drive.exists("foo.zip"));
  // The redirection is the interpreter's business: "<comment.asi" must not turn up among the
  // tool's parameters, which leaves the third one empty. The next check shows that the file
  // arrived as standard input instead.
  EXPECT_EQ(drive.read("zipargs.txt"), "[-z][FOO.ZIP][]\r\n");
  EXPECT_EQ(drive.read("zipin.txt"), drive.read("comment.asi"));
}

TEST(CheckRun, PassOnTheTerminal) {
  TalvoDrive drive;
  drive.installTools();
  drive.write("foo.zip", "PK\x03\x04");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  // Rows 1 to 9 held the announcement and progress lines while the run went on, so finding them
  // empty shows that the screen was cleared before the title was drawn.
  for (int row : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 18, 19, 24, 25})
    EXPECT_EQ(terminal.rowText(row), "") << row << "\n" << terminal.dump();
  EXPECT_EQ(terminal.rowText(10), std::string(33, ' ') + "Talvo.EXE");
  // Rows and columns count from 1, so 33 leading blanks put the first letter in column 34.
  EXPECT_EQ(terminal.foreground(10, 34), 1);
  // A blank in column 25 next to a non-blank in column 26 fixes where the text starts without
  // fixing what it says. Row 12 is checked the same way at columns 33 and 34.
  EXPECT_EQ(terminal.character(11, 25), " ");
  EXPECT_NE(terminal.character(11, 26), " ");
  EXPECT_EQ(terminal.foreground(11, 26), 4);
  EXPECT_EQ(terminal.character(12, 33), " ");
  EXPECT_NE(terminal.character(12, 34), " ");
  EXPECT_EQ(terminal.foreground(12, 34), 5);
  EXPECT_TRUE(std::regex_match(terminal.rowText(17),
                               std::regex(std::string(kStamp) + " FOO\\.ZIP Has passed inspection\\.\\.\\.")))
      << terminal.dump();
  EXPECT_EQ(textColour(terminal, 17), 9);
  // The verdict ends its line, so the cursor rests at the start of the row below it.
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{18, 1, true}));
}

// A failed integrity test must end the run at once. The same drive is used twice, first with
// output to a file and then on a terminal for the colours.
TEST(CheckRun, FailedIntegrityTest) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nECHO 1 >temp.fil\n";
  // A tripwire: unzipped.txt appears only if the run goes on to unpack after the failed test.
  tools.pkunzipb = "@ECHO OFF\nECHO ran >unzipped.txt\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.recordCommands();
  drive.write("foo.zip", "PK");
  const std::string failure = std::string(kStamp) + " Fail Check FOO\\.ZIP File Integrity";
  EXPECT_TRUE(linesMatch(drive.runToFile("foo.zip"),
                         announcement("FOO.ZIP") + std::vector<std::string>{"Testing File Integrity", failure}));
  EXPECT_EQ(drive.commands(), std::vector<std::string>{"/C PKTEST.BAT FOO.ZIP"});
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {std::string(kStamp) + " Failed Check FOO\\.ZIP File Integrity"}));
  // The work directory is made before the integrity test and stays behind, empty, when the test
  // fails. The verdict file stays too, since the command that deletes it belongs to the road of a
  // pass.
  EXPECT_TRUE(std::filesystem::is_empty(drive.path("90210")));
  EXPECT_EQ(drive.read("temp.fil")[0], '1');
  EXPECT_FALSE(drive.exists("unzipped.txt"));
  EXPECT_TRUE(drive.exists("foo.zip"));

  // Without this the second run would stop with "Path/File access error" before it tested
  // anything. A plain remove is enough because the directory was just seen to be empty.
  std::filesystem::remove(drive.path("90210"));
  std::filesystem::remove(drive.path("talvo-sy.log"));
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(terminal.rowText(4), "Testing File Integrity");
  EXPECT_EQ(terminal.foreground(4, 1), 4);
  EXPECT_EQ(terminal.foreground(2, 1), 3);
  EXPECT_TRUE(std::regex_match(terminal.rowText(5), std::regex(failure))) << terminal.dump();
  EXPECT_EQ(textColour(terminal, 5), 4);
}

// A positive scan deletes the archive but not the evidence: the extracted files and the verdict
// file remain.
TEST(CheckRun, FoundVirus) {
  Tools tools;
  tools.mcscan = "@ECHO OFF\nECHO 1 >temp.fi1\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.recordCommands();
  drive.write("foo.zip", "PK");
  const std::string failure = std::string(kStamp) + " Fail Check FOO\\.ZIP Virus Scan";
  EXPECT_TRUE(linesMatch(drive.runToFile("foo.zip"),
                         throughScan("FOO.ZIP") + std::vector<std::string>{"FOO\\.ZIP Has been Deleted!", failure}));
  // The first four commands are those of a pass. After the verdict only the deletion of the
  // archive follows, with no cleanup and no archive comment.
  EXPECT_EQ(drive.commands(), (std::vector<std::string>{"/C PKTEST.BAT FOO.ZIP", "/C del temp.fil",
                                                        "/C pkunzipb FOO.ZIP", "/C mcscan.bat", "/C del FOO.ZIP"}));
  // This failure adds two lines to the log, where a failed integrity test adds one.
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {"FOO\\.ZIP Was infected With A Virus",
                                                      std::string(kStamp) + " Failed Check FOO\\.ZIP Virus Scan"}));
  EXPECT_FALSE(drive.exists("foo.zip"));
  // The blank before the line end comes from the batch file, as ECHO also writes the blank that
  // stands before the ">".
  EXPECT_EQ(drive.read("90210/a.txt"), "extracted \r\n");
  EXPECT_EQ(drive.read("temp.fi1")[0], '1');
  // This directory only holds the answer for the cleanup, and is made after the scan has passed.
  EXPECT_FALSE(drive.exists("90218"));
}

// The terminal side of FoundVirus. The screen is not cleared on this road, so the progress lines
// still stand above the verdict.
TEST(CheckRun, FoundVirusOnTheTerminal) {
  Tools tools;
  tools.mcscan = "@ECHO OFF\nECHO 1 >temp.fi1\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.write("foo.zip", "PK");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(terminal.rowText(5), "Un-Zipping File FOO.ZIP Using PKUNZIP.EXE") << terminal.dump();
  EXPECT_EQ(terminal.foreground(5, 1), 4);
  EXPECT_EQ(terminal.rowText(6), "Scanning File FOO.ZIP Using McAfee Virus Scan");
  EXPECT_EQ(terminal.foreground(6, 1), 1);
  EXPECT_EQ(terminal.rowText(7), "");
  EXPECT_EQ(terminal.rowText(8), "FOO.ZIP Has been Deleted!");
  EXPECT_EQ(terminal.foreground(8, 1), 1);
  EXPECT_TRUE(
      std::regex_match(terminal.rowText(9), std::regex(std::string(kStamp) + " Fail Check FOO\\.ZIP Virus Scan")))
      << terminal.dump();
  EXPECT_EQ(textColour(terminal, 9), 1);
}

// A verdict is its file's first character; only "1" fails.
TEST(CheckRun, VerdictIsTheFirstCharacter) {
  struct Case {
    const char* verdict;
    bool fails;
  };
  // "10" fails because only its "1" counts. " 10" and "\r\n1" pass because they begin with a blank
  // and a carriage return: nothing is skipped to find a digit.
  for (Case c : {Case{"1\r\n", true}, Case{"10", true}, Case{"0", false}, Case{" 10", false}, Case{"Y", false},
                 Case{"\r\n1", false}}) {
    TalvoDrive drive;
    drive.installTools();
    drive.write("temp.fil", c.verdict);
    // The batch file is made to write nothing, so that the verdict planted above is the one that
    // gets read.
    drive.writeText("pktest.bat", "@ECHO OFF\n");
    drive.runToFile("foo.zip");
    EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"),
                           {std::string(kStamp) + (c.fails ? " Failed Check FOO\\.ZIP File Integrity"
                                                           : " FOO\\.ZIP Has Passes Inspection\\.\\.\\.")}))
        << visible(c.verdict);
  }
}

// Each failure that is not a verdict stops the run with its report after the
// lines printed so far, and adds nothing to the log.
TEST(CheckRun, FatalStops) {
  // What has been printed when the integrity test's command is about to start. Cases that expect
  // it fail at starting the interpreter or at reading temp.fil.
  const std::vector<std::string> integrity =
      announcement("FOO.ZIP") + std::vector<std::string>{"Testing File Integrity"};
  const std::vector<std::string> scanned = throughScan("FOO.ZIP");
  // The field before holds patterns for the lines ahead of the report. It shows how far the run
  // came, which tells apart cases that share a message.
  struct Case {
    const char* what;
    std::function<void(TalvoDrive&)> arrange;
    std::vector<std::string> before;
    const char* message;
  };
  // A missing batch file stops the run with the banner alone, even mcscan.bat, which is not needed
  // until after unpacking. So all three are looked for before the announcement.
  const std::vector<Case> cases = {
      {"pktest.bat missing",
       [](TalvoDrive& d) { std::filesystem::remove(d.path("pktest.bat")); },
       {std::string(kBannerPattern)},
       "File not found"},
      {"mcscan.bat missing",
       [](TalvoDrive& d) { std::filesystem::remove(d.path("mcscan.bat")); },
       {std::string(kBannerPattern)},
       "File not found"},
      {"pkunzipb.bat missing",
       [](TalvoDrive& d) { std::filesystem::remove(d.path("pkunzipb.bat")); },
       {std::string(kBannerPattern)},
       "File not found"},
      {"temp.fil not written", [](TalvoDrive& d) { d.writeText("pktest.bat", "@ECHO OFF\n"); }, integrity,
       "File not found"},
      {"temp.fil empty",
       [](TalvoDrive& d) {
         d.writeText("pktest.bat", "@ECHO OFF\n");
         d.write("temp.fil", "");
       },
       integrity, "Input past end of file"},
      {"temp.fil begins with the mark",
       [](TalvoDrive& d) {
         d.writeText("pktest.bat", "@ECHO OFF\n");
         // Byte 0x1A is the DOS end-of-file mark, so the "0" behind it is never read. The literal
         // is split because "\x1A0" would be taken as one hexadecimal escape.
         d.write("temp.fil",
                 "\x1A"
                 "0");
       },
       integrity, "Input past end of file"},
      {"temp.fi1 not written", [](TalvoDrive& d) { d.writeText("mcscan.bat", "@ECHO OFF\n"); }, scanned,
       "File not found"},
      {"temp.fi1 empty",
       [](TalvoDrive& d) {
         d.writeText("mcscan.bat", "@ECHO OFF\n");
         d.write("temp.fi1", "");
       },
       scanned, "Input past end of file"},
      {"work directory left over", [](TalvoDrive& d) { std::filesystem::create_directory(d.path("90210")); },
       announcement("FOO.ZIP"), "Path/File access error"},
      {"file named like the work directory", [](TalvoDrive& d) { d.write("90210", "x"); }, announcement("FOO.ZIP"),
       "Path/File access error"},
      {"answer directory left over", [](TalvoDrive& d) { std::filesystem::create_directory(d.path("90218")); }, scanned,
       "Path/File access error"},
      {"subdirectory in the work directory",
       [](TalvoDrive& d) { d.writeText("pkunzipb.bat", "@ECHO OFF\nECHO x >\\90210\\a.txt\nMD \\90210\\SUB\n"); },
       scanned + std::vector<std::string>{"Please Wait, Removing Old Files"}, "Path/File access error"},
      {"work directory removed by a tool",
       [](TalvoDrive& d) {
         // Nothing is unpacked, so the directory is empty and the RD in the next batch file can
         // remove it. The scan still writes "0", which sends the run on into the cleanup.
         d.writeText("pkunzipb.bat", "@ECHO OFF\n");
         d.writeText("mcscan.bat", "@ECHO OFF\nECHO 0 >temp.fi1\nRD \\90210\n");
       },
       // The line between is what the interpreter's attrib says of the missing directory.
       scanned + std::vector<std::string>{".+", "Please Wait, Removing Old Files"}, "Path not found"},
      {"COMSPEC names a missing file", [](TalvoDrive& d) { d.setComspec("\\NOWHERE.COM"); }, integrity,
       "Illegal function call"},
      {"COMSPEC names a text file", [](TalvoDrive& d) { d.setComspec("\\comment.asi"); }, integrity,
       "Illegal function call"},
  };
  for (const Case& c : cases) {
    TalvoDrive drive;
    drive.installTools();
    drive.write("foo.zip", "PK");
    // Has to come after installTools and the archive, since the cases delete or overwrite what
    // those put on the drive.
    c.arrange(drive);
    std::string output = drive.runToFile("foo.zip");
    // The report is set off from the earlier lines by one empty line.
    EXPECT_TRUE(linesMatch(output, c.before + std::vector<std::string>{"", reportPattern(c.message)})) << c.what;
    EXPECT_EQ(drive.read("talvo-sy.log"), "") << c.what;
    EXPECT_TRUE(drive.exists("foo.zip")) << c.what;
  }
}

// Runs once with no COMSPEC at all and once with only a lower-case "comspec" that names a missing
// file. Were that entry honoured, the run would stop with "Illegal function call", as in
// FatalStops.
TEST(CheckRun, InterpreterWithoutComspecIsTheRootCommandCom) {
  for (std::optional<std::string> entry :
       {std::optional<std::string>(), std::optional<std::string>("comspec=\\NOWHERE.COM")}) {
    Tools tools;
    // A failing verdict is the shortest proof that an interpreter was found: it can reach the log
    // only if the batch file ran.
    tools.pktest = "@ECHO OFF\nECHO 1 >temp.fil\n";
    TalvoDrive drive;
    drive.installTools(tools);
    drive.setComspec(std::nullopt);
    if (entry) drive.addEnvironment(*entry);
    drive.runToFile("foo.zip");
    EXPECT_TRUE(
        linesMatch(drive.read("talvo-sy.log"), {std::string(kStamp) + " Failed Check FOO\\.ZIP File Integrity"}))
        << entry.value_or("no entry");
  }
}

// A batch file's change of directory stays in force: the verdict is read in
// the new directory, while the log stays where it was opened.
TEST(CheckRun, BatchFileChangesWhereTheVerdictIsRead) {
  Tools tools;
  tools.pktest = "@ECHO OFF\nCD WORK\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  std::filesystem::create_directory(drive.path("WORK"));
  // A decoy in the starting directory: read from here, the verdict would be "0" and the run would
  // not fail.
  drive.write("temp.fil", "0");
  drive.runToFile("foo.zip");
  EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"), {std::string(kStamp) + " Failed Check FOO\\.ZIP File Integrity"}));
  EXPECT_FALSE(drive.exists("WORK/talvo-sy.log"));
  EXPECT_EQ(drive.read("temp.fil"), "0");
}

// The whole command tail, blanks inside and behind included, in capitals,
// reaches the commands.
TEST(CheckRun, NameOfSeveralWords) {
  struct Case {
    const char* tail;
    const char* name;
    const char* parameters;
  };
  // Blanks in front of the name are dropped, those inside and behind are kept. The two bytes of
  // the UTF-8 letter stay as they are, so only ASCII letters become capitals.
  for (Case c : {Case{"  foo  bar  ", "FOO  BAR  ", "[FOO][BAR][]"}, Case{"Mixed.Zip", "MIXED.ZIP", "[MIXED.ZIP][][]"},
                 Case{"a\xC3\xA4.zip", "A\xC3\xA4.ZIP", "[A\xC3\xA4.ZIP][][]"}}) {
    Tools tools;
    // No blank stands before the first ">", as ECHO would write it into params.txt and the exact
    // comparison below would fail.
    tools.pktest = "@ECHO OFF\nECHO [%1][%2][%3]>params.txt\nECHO 1 >temp.fil\n";
    TalvoDrive drive;
    drive.installTools(tools);
    drive.recordCommands();
    std::string output = drive.runToFile(c.tail);
    EXPECT_EQ(drive.commands(), std::vector<std::string>{std::string("/C PKTEST.BAT ") + c.name}) << c.tail;
    EXPECT_EQ(drive.read("params.txt"), std::string(c.parameters) + "\r\n") << c.tail;
    EXPECT_TRUE(linesMatch(
        output, announcement(c.name) +
                    std::vector<std::string>{"Testing File Integrity", std::string(kStamp) + " Fail Check " +
                                                                           literal(c.name) + " File Integrity"}))
        << c.tail;
    EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"),
                           {std::string(kStamp) + " Failed Check " + literal(c.name) + " File Integrity"}))
        << c.tail;
  }
}

// A piece of text that does not fit in the rest of the row starts a new one;
// one that fills the row exactly is followed by the next row, not by an empty one.
TEST(CheckRun, LongNamesOnTheScreen) {
  struct Case {
    std::size_t length;
    std::vector<std::string> rows;  // from row 2 of the announcement on
  };
  const std::string pieces = std::string(kStamp) + " ";
  // "Working On File " takes 16 of the 80 columns. A name of 64 fills the row exactly, and PLEASE
  // WAIT follows on the very next row; with 65 it would take 81, so the name moves down whole.
  for (const Case& c : {Case{64, {"Working On File " + std::string(64, 'N'), "PLEASE WAIT\\.\\.\\."}},
                        Case{65, {"Working On File", std::string(65, 'N'), "PLEASE WAIT\\.\\.\\."}}}) {
    TalvoDrive drive;
    // The run is made to fail early because a pass clears the screen, and the announcement's rows
    // could no longer be read.
    drive.installTools({.pktest = "@ECHO OFF\nECHO 1 >temp.fil\n"});
    PtyTerminal terminal(drive.launch(std::string(c.length, 'n')));
    ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_TRUE(std::regex_match(terminal.rowText(2 + static_cast<int>(i)), std::regex(c.rows[i])))
          << c.length << "\n"
          << terminal.dump();
  }
  // The pass line: date, time and a name of 36 characters leave no room for the last piece.
  for (std::size_t length : {35u, 36u}) {
    TalvoDrive drive;
    drive.installTools();
    std::string name(length, 'P');
    PtyTerminal terminal(drive.launch(name));
    ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
    // The stamp and its blank take 20 columns and the last piece 25, so a name of 35 makes exactly
    // 80. With 36 the piece moves to row 18 whole, its leading blank included.
    if (length == 35) {
      EXPECT_TRUE(std::regex_match(terminal.rowText(17), std::regex(pieces + name + " Has passed inspection\\.\\.\\.")))
          << terminal.dump();
      EXPECT_EQ(terminal.rowText(18), "");
    } else {
      EXPECT_TRUE(std::regex_match(terminal.rowText(17), std::regex(pieces + name))) << terminal.dump();
      EXPECT_EQ(terminal.rowText(18), " Has passed inspection...") << terminal.dump();
    }
  }
}

// A command holds at most 124 characters: the archive comment's allows names
// of up to 102, the integrity test's up to 113.
TEST(CheckRun, LongNames) {
  struct Case {
    std::size_t length;
    const char* stopsAfter;  // the last line before the report, or nullptr for a pass
  };
  // The limit counts what follows "/C ": "pkzip -z <comment.asi " is 22 characters, and 22 + 102 =
  // 124; "PKTEST.BAT " is 11, and 11 + 113 = 124. One character more in the name, 103 or 114, and
  // that command is refused.
  for (Case c : {Case{102, nullptr}, Case{103, "Adding Zip Comment From `COMMENT\\.ASI'"},
                 Case{113, "Adding Zip Comment From `COMMENT\\.ASI'"}, Case{114, "Testing File Integrity"}}) {
    TalvoDrive drive;
    drive.installTools();
    drive.recordCommands();
    std::string name(c.length, 'N');
    std::string output = drive.runToFile(name);
    std::vector<std::string> lines = splitDosLines(output);
    // The checks below index from the end, and with fewer than three lines the unsigned
    // subtraction would wrap around.
    ASSERT_GE(lines.size(), 3u) << c.length;
    if (c.stopsAfter == nullptr) {
      EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"),
                             {std::string(kStamp) + " " + name + " Has Passes Inspection\\.\\.\\."}));
      EXPECT_EQ(drive.commands().back(), "/C pkzip -z <comment.asi " + name);
      continue;
    }
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex(c.stopsAfter))) << c.length << "\n"
                                                                                     << visible(output);
    EXPECT_EQ(lines[lines.size() - 2], "") << c.length;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(reportPattern("Illegal function call")))) << c.length;
    EXPECT_EQ(drive.read("talvo-sy.log"), "") << c.length;
    if (c.length <= 113) {
      std::vector<std::string> upToComment = passCommands(name);
      // Only the archive comment's command is too long, so everything before it ran, cleanup
      // included, and both directories are gone.
      upToComment.pop_back();
      EXPECT_EQ(drive.commands(), upToComment) << c.length;
      EXPECT_FALSE(drive.exists("90210"));
      EXPECT_FALSE(drive.exists("90218"));
    } else {
      // The very first command is already too long and is refused before any interpreter starts,
      // so nothing gets recorded.
      EXPECT_TRUE(drive.commands().empty()) << c.length;
    }
  }
}

}  // namespace
}  // namespace talvo::e2e
