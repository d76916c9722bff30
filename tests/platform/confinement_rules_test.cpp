/*
 * Checks how the text of the confinement rules becomes a ParsedRules, and how the word that
 * switches confinement is read. Most tests hand a whole text to parseConfinementRules, make sure
 * that its optional error is empty, and only then compare the path rules and the two port lists.
 * The error cases go the other way and compare the exact message, so a change of wording in the
 * parser has to be made here too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/programs/confinement.h"

namespace talvo::platform {
namespace {

using Target = PathRule::Target;
using Access = PathRule::Access;

// Ties the rules file to defaultConfinementRules(): a path rule changed in one of them must be
// changed in the other, in the same order.
TEST(ConfinementRules, TheDefaultDrivesFileSaysWhatADriveWithoutOneGets) {
  std::ifstream file(TALVO_DEFAULT_RULES, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened also reads as empty text, so it stops here and not in a puzzling
  // comparison below.
  ASSERT_FALSE(text.empty());

  ParsedRules parsed = parseConfinementRules(text);

  // The message is evaluated only when the assertion fails, so the error is dereferenced only when
  // there is one.
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.rules.paths, defaultConfinementRules().paths);
  EXPECT_TRUE(parsed.rules.connectPorts.empty());
  EXPECT_TRUE(parsed.rules.bindPorts.empty());
}

// Blanks around a line and a carriage return at its end are dropped, but blanks inside a path
// stay: "  read /opt/my tool  " gives "/opt/my tool". The last line needs no line end.
TEST(ConfinementRules, LinesInEitherLineEndWithCommentsAndBlanks) {
  ParsedRules parsed = parseConfinementRules(
      "# a comment\r\n\r\n  read /opt/my tool  \r\n\twrite\tdrive\nreplace terminal\nconnect 3310\r\nbind 8080");

  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.rules.paths, (std::vector<PathRule>{{Target::HostPath, "/opt/my tool", Access::Read, ""},
                                                       {Target::Drive, "", Access::Write, ""},
                                                       {Target::Terminal, "", Access::Replace, ""}}));
  EXPECT_EQ(parsed.rules.connectPorts, std::vector<std::uint16_t>{3310});
  EXPECT_EQ(parsed.rules.bindPorts, std::vector<std::uint16_t>{8080});
}

// The program's path ends up in the rule's last field, which stays empty for a rule without one.
// Both sorts share one list in the order of the text.
TEST(ConfinementRules, ALineThatStartsWithAProgramsPathIsThatProgramsRule) {
  ParsedRules parsed = parseConfinementRules(
      "read /usr\n/usr/bin/unzip write \\90210\r\n\t/opt/z/zip\twrite  argument-folders\nread drive\n"
      "/usr/bin/clamscan read /var/lib/x\n/usr/bin/zip replace argument-folders\n");

  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.rules.paths,
            (std::vector<PathRule>{{Target::HostPath, "/usr", Access::Read, ""},
                                   {Target::DriveFolder, "\\90210", Access::Write, "/usr/bin/unzip"},
                                   {Target::ArgumentFolders, "", Access::Write, "/opt/z/zip"},
                                   {Target::Drive, "", Access::Read, ""},
                                   {Target::HostPath, "/var/lib/x", Access::Read, "/usr/bin/clamscan"},
                                   {Target::ArgumentFolders, "", Access::Replace, "/usr/bin/zip"}}));
}

TEST(ConfinementRules, AnythingElseIsAnErrorThatNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"read /usr\nexecute /opt\n", "line 2: \"execute\" is no rule (read, replace, write, connect or bind)"},
      {"READ /usr\n", "line 1: \"READ\" is no rule (read, replace, write, connect or bind)"},
      {"# x\r\nwrite\r\n", "line 2: \"write\" needs what it applies to"},
      {"write tmp\n",
       "line 1: \"tmp\" is neither an absolute host path, a folder of the drive, drive, argument-folders nor terminal"},
      {"read C:\\USR\n",
       "line 1: \"C:\\USR\" is neither an absolute host path, a folder of the drive, drive, argument-folders nor "
       "terminal"},
      {"/usr/bin/zip\n", "line 1: \"/usr/bin/zip\" needs a rule"},
      {"/usr/bin/zip  \r\n", "line 1: \"/usr/bin/zip\" needs a rule"},
      {"/usr/bin/zip connect 80\n", "line 1: a program's rule is read, replace or write, not \"connect\""},
      {"/usr/bin/zip write\n", "line 1: \"write\" needs what it applies to"},
      {"/usr/bin/zip zip write drive\n", "line 1: \"zip\" is no rule (read, replace, write, connect or bind)"},
      {"connect 0\n", "line 1: \"0\" is no TCP port"},
      {"connect 65536\n", "line 1: \"65536\" is no TCP port"},
      {"bind 80x\n", "line 1: \"80x\" is no TCP port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedRules parsed = parseConfinementRules(c.text);
    // Guards the dereference below; a case that parses without an error ends the whole test, not
    // just its round.
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(*parsed.error, c.error);
  }
}

// The words are matched in their exact case. An unknown word gives nullopt, which a caller can
// tell from every real setting, Off included.
TEST(ConfinementRules, TheSettingIsOneOfThreeWords) {
  EXPECT_EQ(confinementSetting(std::nullopt), ConfinementSetting::AsFarAsPossible);
  EXPECT_EQ(confinementSetting(""), ConfinementSetting::AsFarAsPossible);
  EXPECT_EQ(confinementSetting("require"), ConfinementSetting::Required);
  EXPECT_EQ(confinementSetting("off"), ConfinementSetting::Off);
  EXPECT_EQ(confinementSetting("OFF"), std::nullopt);
  EXPECT_EQ(confinementSetting("no"), std::nullopt);
}

}  // namespace
}  // namespace talvo::platform
