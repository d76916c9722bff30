// What the user sees of a run that ends at the name check, and of a system
// too old to run on: on the terminal cell by cell, redirected byte by byte.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;
using testkit::StandardOutput;

std::string failureLine(std::string_view name) {
  return std::string(kStamp) + " Fail Check " + literal(name) + " No File Name Entered!";
}

TEST(NameCheck, NoArgumentOnTheTerminal) {
  TalvoDrive drive;
  PtyTerminal terminal(drive.launch(std::nullopt));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();

  EXPECT_TRUE(std::regex_match(terminal.rowText(1), std::regex("Talvo\\.Exe v1\\.00.*"))) << terminal.dump();
  EXPECT_EQ(terminal.rowText(2), "That is an ivalid file name!");
  // Two blanks between "Check" and "No": the empty name stands between them.
  EXPECT_TRUE(std::regex_match(terminal.rowText(3), std::regex(failureLine("")))) << terminal.dump();
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(terminal.rowText(row), "") << row;
  EXPECT_EQ(textColour(terminal, 1), 3);
  EXPECT_EQ(textColour(terminal, 2), 4);
  EXPECT_EQ(textColour(terminal, 3), 4);
  EXPECT_FALSE(terminal.blinks(2, 1));
  // The end of the run shows the cursor again where the text stopped.
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{4, 1, true})) << terminal.dump();
  EXPECT_FALSE(drive.exists("90210"));
}

// A terminal of 24 rows shows the whole text area, so nothing is switched
// and what the run showed stays on it.
TEST(NameCheck, TerminalOneRowShortKeepsTheRun) {
  TalvoDrive drive;
  testkit::Launch launch = drive.launch(std::nullopt);
  launch.rows = 24;
  PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(std::regex_match(terminal.rowText(1), std::regex("Talvo\\.Exe v1\\.00.*"))) << terminal.dump();
  EXPECT_EQ(terminal.rowText(2), "That is an ivalid file name!");
  EXPECT_TRUE(std::regex_match(terminal.rowText(3), std::regex(failureLine("")))) << terminal.dump();
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{4, 1, true})) << terminal.dump();
}

// On a 40-column screen the banner is too long for any row and wraps; the
// last piece of the failure line does not fit behind the others and starts a row.
TEST(NameCheck, NarrowScreenWrapsAndFits) {
  TalvoDrive drive;
  testkit::Launch launch = drive.launch(std::nullopt);
  launch.columns = 40;
  PtyTerminal terminal(launch);
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_EQ(terminal.rowText(1).substr(0, 15), "Talvo.Exe v1.00") << terminal.dump();
  EXPECT_EQ(terminal.row(1).size(), 40u);
  EXPECT_EQ(terminal.rowText(3), "That is an ivalid file name!") << terminal.dump();
  EXPECT_TRUE(std::regex_match(terminal.row(4), std::regex(std::string(kStamp) + " Fail Check  {9}")))
      << terminal.dump();
  EXPECT_EQ(terminal.rowText(5), "No File Name Entered!");
  EXPECT_EQ(terminal.cursor(), (PtyTerminal::Cursor{6, 1, true}));
}

// A name with a CR would be cut there and checked as another file's: it is
// refused before the run, which leaves nothing behind.
TEST(NameCheck, CarriageReturnInTheNameIsRefusedBeforeTheRun) {
  TalvoDrive drive;
  drive.installTools();
  drive.write("evil.zip", "");
  PtyTerminal terminal(drive.launch("evil.zip\rx", StandardOutput::File));
  EXPECT_EQ(terminal.waitForExit(), 1);
  EXPECT_NE(terminal.dump().find("carriage return"), std::string::npos) << terminal.dump();
  EXPECT_FALSE(drive.exists("talvo-sy.log"));
  EXPECT_FALSE(drive.exists("temp.fil"));
}

TEST(NameCheck, RedirectedOutputHoldsExactlyTheLines) {
  TalvoDrive drive;
  PtyTerminal terminal(drive.launch(std::nullopt, StandardOutput::File));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  EXPECT_TRUE(
      linesMatch(terminal.output(), {std::string(kBannerPattern), "That is an ivalid file name!", failureLine("")}));
  // Printing went to the file; the screen was only cleared.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(terminal.rowText(row), "") << terminal.dump();
}

// Signs that would redirect, pipe or widen a command, and control
// characters, which no DOS name holds: a control character is shown and
// recorded in caret form, so the log stays whole and readable for the next
// run's record.
TEST(NameCheck, RejectsRedirectionPipeWildcardSignsAndControlCharacters) {
  struct Case {
    const char* tail;
    const char* shown;
  };
  for (Case c : {Case{"a<b.zip", "A<B.ZIP"}, Case{"up>x", "UP>X"}, Case{"p|q", "P|Q"}, Case{"*.zip", "*.ZIP"},
                 Case{"file?.zip", "FILE?.ZIP"}, Case{"a\nb.zip", "A^JB.ZIP"}, Case{"e\x1A.zip", "E^Z.ZIP"},
                 Case{"x\x1B]0;t\x07.zip", "X^[]0;T^G.ZIP"}, Case{"t\tz", "T^IZ"}, Case{"d\x7F", "D^?"}}) {
    TalvoDrive drive;
    drive.installTools();
    std::string output = drive.runToFile(c.tail);
    EXPECT_TRUE(
        linesMatch(output, {std::string(kBannerPattern), "That is an ivalid file name!",
                            std::string(kStamp) + " Fail Check " + literal(c.shown) + " No File Name Entered!"}))
        << c.tail;
    drive.runToFile(std::nullopt);
    EXPECT_TRUE(linesMatch(drive.read("talvo-sy.log"),
                           {std::string(kStamp) + " Failed Check " + literal(c.shown) + " No File Name Entered!",
                            std::string(kStamp) + " Failed Check  No File Name Entered!"}))
        << c.tail;
    EXPECT_FALSE(drive.exists("90210")) << c.tail;
    EXPECT_FALSE(drive.exists("temp.fil")) << c.tail;
  }
}

// A system too old, or with too little memory for the program's data and
// stack: the short report or nothing, and never a key prompt.
TEST(StartUp, RefusesUnfitSystems) {
  struct Case {
    const char* setting;
    std::string output;
    std::string shown;
  };
  for (const Case& c :
       {Case{"TALVO_DOS_VERSION=2.00", "\r\nRequires DOS 2.10 or later\r\n", "Requires DOS 2.10 or later"},
        Case{"TALVO_DOS_VERSION=1.10", "", ""},
        Case{"TALVO_DOS_MEMORY=32", "\r\nOut of memory\r\n", "Out of memory"}}) {
    TalvoDrive drive;
    drive.addEnvironment(c.setting);
    PtyTerminal toFile(drive.launch("foo.zip", StandardOutput::File));
    ASSERT_EQ(toFile.waitForExit(), 0) << c.setting;
    EXPECT_EQ(visible(toFile.output()), visible(c.output)) << c.setting;

    // On the terminal: no key prompt to answer, nothing cleared or shown but the message.
    PtyTerminal onTerminal(drive.launch("foo.zip"));
    ASSERT_EQ(onTerminal.waitForExit(), 0) << c.setting << onTerminal.dump();
    EXPECT_EQ(onTerminal.rowText(2), c.shown) << c.setting;
    for (int row = 3; row <= 25; ++row)
      EXPECT_EQ(onTerminal.rowText(row), "") << c.setting << "\n" << onTerminal.dump();
    EXPECT_EQ(onTerminal.rowText(1), "") << c.setting;
    EXPECT_FALSE(drive.exists("talvo-sy.log")) << c.setting;
  }
}

// A version or memory size that does not parse is no system to run on: the
// program says so in one line on standard error and does nothing else.
TEST(StartUp, SettingsThatDoNotParseAreRefused) {
  for (std::string variable : {"TALVO_DOS_VERSION", "TALVO_DOS_MEMORY"}) {
    for (std::string value : {"2.1", " 2.00", "abc", "-5", "0", "5.000"}) {
      TalvoDrive drive;
      drive.installTools();
      drive.addEnvironment(variable + "=" + value);
      PtyTerminal terminal(drive.launch("foo.zip", StandardOutput::File));
      EXPECT_EQ(terminal.waitForExit(), 1) << variable << "=" << value;
      EXPECT_EQ(terminal.output(), "") << variable << "=" << value;
      EXPECT_EQ(terminal.rowText(1).rfind(variable + " must be ", 0), 0u) << variable << "=" << value << "\n"
                                                                          << terminal.dump();
      EXPECT_EQ(terminal.rowText(2), "") << terminal.dump();
      EXPECT_FALSE(drive.exists("talvo-sy.log"));
      EXPECT_FALSE(drive.exists("90210"));
    }
  }
}

TEST(StartUp, SupportedVersionRuns) {
  TalvoDrive drive;
  drive.addEnvironment("TALVO_DOS_VERSION=2.10");
  EXPECT_TRUE(linesMatch(drive.runToFile(std::nullopt),
                         {std::string(kBannerPattern), "That is an ivalid file name!", failureLine("")}));
}

}  // namespace
}  // namespace talvo::e2e
