/*
 * Checks the helpers that treat DOS names as plain text: patterns, renames, directory and last
 * parts, device names and absolute names. No drive is set up, so the results rest on the strings
 * alone.
 */
#include "interpreter/names.h"

#include <gtest/gtest.h>

namespace talvo::interpreter {
namespace {

TEST(Names, EveryNamePatterns) {
  const std::pair<std::string_view, bool> cases[] = {
      {"*.*", true},   {"\\90210\\*.*", true}, {"C:*.*", true}, {"????????.???", true},
      {"*.???", true}, {"SUB/*.*", true},      {"*", false},    {"*.TXT", false},
      {"A*.*", false}, {"???????.*", false},   {"*.??", false}, {"\\DIR\\", false},
  };
  for (const auto& [pattern, every] : cases) EXPECT_EQ(matchesEveryName(pattern), every) << pattern;
}

TEST(Names, RenamePatternsTakeTheOldNamesCharacters) {
  // For abc.txt and "?x?.*" the question marks keep a and c, x replaces b, and the star keeps txt:
  // axc.txt.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"report.txt", "*.bak", "report.bak"},
      {"report.txt", "new.*", "new.txt"},
      {"abc.txt", "?x?.*", "axc.txt"},
      {"readme", "*.txt", "readme.txt"},
      {"a.txt", "*.", "a"},
      {"data.dat", "b.txt", "b.txt"},
  };
  for (const auto& [name, pattern, expected] : cases) EXPECT_EQ(applyRenamePattern(name, pattern), expected);
}

TEST(Names, PartsDevicesAndAbsoluteNames) {
  EXPECT_EQ(directoryPart("\\90210\\*.*"), "\\90210\\");
  EXPECT_EQ(directoryPart("C:X.BAT"), "C:");
  EXPECT_EQ(directoryPart("X.BAT"), "");
  EXPECT_EQ(lastComponent("a/b\\c.txt"), "c.txt");
  EXPECT_TRUE(namesDevice("nul"));
  EXPECT_TRUE(namesDevice("\\DIR\\Con.txt"));
  EXPECT_TRUE(namesDevice("C:NUL:"));
  EXPECT_FALSE(namesDevice("null"));
  EXPECT_EQ(absoluteName("", "T.BAT"), "\\T.BAT");
  // ".." is joined on, not resolved.
  EXPECT_EQ(absoluteName("DIR\\SUB", "..\\T.BAT"), "\\DIR\\SUB\\..\\T.BAT");
  EXPECT_EQ(absoluteName("DIR", "c:\\X.BAT"), "\\X.BAT");
  // A drive letter without a backslash still counts from the current directory.
  EXPECT_EQ(absoluteName("DIR", "C:X.BAT"), "\\DIR\\X.BAT");
}

}  // namespace
}  // namespace talvo::interpreter
