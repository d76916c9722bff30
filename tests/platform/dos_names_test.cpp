/*
 * Checks the rules for DOS names as plain string functions: splitting a path into components
 * against a current directory, matching wildcards, folding case, and finding extensions and device
 * names. No test touches a filesystem. Most are tables of inputs and expected results run through
 * one loop, so a new rule usually means a new row.
 */
#include "platform/files/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace talvo::platform {
namespace {

// One call of splitDosPath. `current` is written without a drive or a leading separator and is
// empty at the root; when `error` is set, `parts` is not looked at.
struct SplitCase {
  std::string current;
  std::string name;
  std::vector<std::string> parts;  // expected components when it succeeds
  std::optional<DosError> error;
};

// Components come back in the case they were given. From DIR\SUB, "..\OTHER" drops SUB and gives
// DIR, OTHER. Going up from DIR reaches the root, a success with no components, while one step
// further is PathNotFound. "C:x" starts from the current directory, "c:\x" from the root.
TEST(DosNames, SplitMakesNamesAbsolute) {
  // The row with a NUL byte passes its length, since a plain literal would end at the NUL and test
  // only "A".
  const std::vector<SplitCase> cases = {
      {"", "FILE.TXT", {"FILE.TXT"}, {}},
      {"DIR\\SUB", "File.txt", {"DIR", "SUB", "File.txt"}, {}},
      {"DIR", "\\TOP", {"TOP"}, {}},
      {"DIR", "/a/b", {"a", "b"}, {}},
      {"DIR", "C:x", {"DIR", "x"}, {}},
      {"DIR", "c:\\x", {"x"}, {}},
      {"DIR\\SUB", "..\\OTHER", {"DIR", "OTHER"}, {}},
      {"DIR", ".\\.\\X\\.", {"DIR", "X"}, {}},
      {"DIR", "\\", {}, {}},
      {"DIR", "..", {}, {}},
      {"", "SUB\\", {"SUB"}, {}},
      {"", "..", {}, DosError::PathNotFound},
      {"DIR", "..\\..\\etc", {}, DosError::PathNotFound},
      {"", "\\..\\x", {}, DosError::PathNotFound},
      {"", "A\\\\B", {}, DosError::PathNotFound},
      {"", "\\\\SERVER", {}, DosError::PathNotFound},
      {"", "", {}, DosError::PathNotFound},
      {"", "C:", {}, DosError::PathNotFound},
      {"", "D:FILE", {}, DosError::InvalidDrive},
      {"", "1:FILE", {}, DosError::InvalidDrive},
      {"", std::string("A\0B", 3), {}, DosError::PathNotFound},
      // DOS drops trailing blanks and dots from each component.
      {"", "A.ZIP ", {"A.ZIP"}, {}},
      {"DIR. ", "Sub.\\x. . ", {"DIR", "Sub", "x"}, {}},
      {"", " lead", {" lead"}, {}},
      {"", "...", {}, DosError::PathNotFound},
      {"", "DIR\\ .\\X", {}, DosError::PathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("current \"" + c.current + "\", name \"" + c.name + "\"");
    auto result = splitDosPath(c.current, c.name);
    if (c.error) {
      // Checked first because the error is read only from a result that failed, as the value below
      // is only from one that succeeded.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(*result, c.parts);
    }
  }
}

// Both sides are split at the last dot: "archive.tar.gz" is "archive.tar" and "gz", so "*.GZ"
// matches it. A pattern without an extension, such as "*", matches only names without one, yet
// "*.*" takes those too. A "?" may stand for nothing at the end of a part ("SETUP.EX?" takes
// "setup.ex") but not before another character, and text after a "*" still counts.
TEST(DosNames, PatternsMatchNameAndExtensionApart) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "readme.txt", true},
      {"*.*", "noext", true},
      {"*.*", "archive.tar.gz", true},
      {"*.*", ".profile", true},
      {"*", "noext", true},
      {"*", "readme.txt", false},
      {"*.", "noext", true},
      {"*.", "readme.txt", false},
      {"*.TXT", "ReadMe.txt", true},
      {"*.TXT", "readme.txt.bak", false},
      {"*.GZ", "archive.tar.gz", true},
      {"ARCHIVE.TAR.*", "archive.tar.gz", true},
      {"R?ADME.TXT", "readme.txt", true},
      {"R?ADME.TXT", "radme.txt", false},
      {"SETUP.EX?", "setup.exe", true},
      {"SETUP.EX?", "setup.ex", true},
      {"A??.C", "a.c", true},
      {"A?B", "ab", false},
      {"S*P.*", "setup.exe", true},
      {"S*P.*", "setups.exe", false},
      {"NAME", "name", true},
      {"NAME", "name.txt", false},
      {"*.BAT", "run.bat", true},
      {"*.BAT", "run.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchDosPattern(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(DosNames, CaseFoldsAsciiLettersOnly) {
  EXPECT_EQ(upperCase("Game-1.zip"), "GAME-1.ZIP");
  EXPECT_EQ(lowerCase("GAME~1.ZIP"), "game~1.zip");
  // Bytes beyond ASCII stay as they are: DOS has no case for them.
  EXPECT_EQ(upperCase("\x84\xe9x"), "\x84\xe9X");
  EXPECT_TRUE(equalNoCase("Readme.Txt", "README.TXT"));
  // These two bytes differ by 0x20, just as the two cases of an ASCII letter do, so a comparison
  // that merely ignored that bit would wrongly call them equal.
  EXPECT_FALSE(equalNoCase("\xe9", "\xc9"));
  EXPECT_FALSE(equalNoCase("ABC", "ABCD"));
  EXPECT_TRUE(isSeparator('\\'));
  EXPECT_TRUE(isSeparator('/'));
  EXPECT_FALSE(isSeparator(':'));
}

// The dot belongs to the extension, which keeps "NAME." (a lone dot) apart from "NAME" (nothing).
TEST(DosNames, ExtensionIsFromTheLastDot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RUN.BAT", ".BAT"}, {"a.b.bat", ".bat"}, {"NAME", ""}, {"NAME.", "."}, {".X", ".X"}};
  for (const auto& [component, extension] : cases) EXPECT_EQ(extensionOf(component), extension) << component;
}

// Here the name ends at the first dot, unlike in extensionOf: "con.a.b" is still the console. A
// second colon makes it an ordinary name, and so does a leading dot. AUX is not treated as a
// device.
TEST(DosNames, DeviceNamesIgnoreCaseExtensionAndOneColon) {
  const std::vector<std::pair<std::string, DeviceName>> cases = {
      {"NUL", DeviceName::Null},    {"nul.txt", DeviceName::Null}, {"NUL:", DeviceName::Null},
      {"Con", DeviceName::Console}, {"CON:", DeviceName::Console}, {"con.a.b", DeviceName::Console},
      {"NULL", DeviceName::None},   {"NUL::", DeviceName::None},   {"XNUL", DeviceName::None},
      {"", DeviceName::None},       {"AUX", DeviceName::None},     {".NUL", DeviceName::None}};
  for (const auto& [component, device] : cases) EXPECT_EQ(deviceName(component), device) << component;
}

}  // namespace
}  // namespace talvo::platform
