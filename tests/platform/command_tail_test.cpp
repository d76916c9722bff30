/*
 * Checks how CommandTail builds, lays out and reads back a program's command tail. The first test
 * builds tails from a command, from characters and from words, and compares two layouts: the
 * parameter block, with a count byte in front, and the program view, without one. The second feeds
 * hand-made bytes to the two readers, and the third takes the command after "/C" out of a tail.
 * The tests are tables of cases that share only the helper repeated.
 */
#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvo::platform {
namespace {

std::string repeated(std::size_t count, char c) { return std::string(count, c); }

// The count byte covers the characters but not the closing carriage return. "/C mcscan.bat" has 3
// + 10 = 13 characters, hence \x0d. A command may have 124 characters, since "/C " brings it to
// 127; one of 125 is refused, whereas characters and words that are too long are cut.
TEST(CommandTail, BuiltTailsHaveTheirLimitsAndBothLayouts) {
  struct Case {
    const char* what;
    std::optional<CommandTail> tail;
    std::optional<std::string> parameterBlock;  // nothing: the tail is refused
    std::string programView;
  };
  // The third word brings its own leading blank, so two blanks stand after "0": 4 + 1 + 1 + 1 + 12
  // = 19 characters, hence \x13.
  const char* words[] = {"exit", "0", " two  blanks"};
  // With "exit 0 " taking 7 characters, 120 of these 200 fit below the cut at 127.
  const std::string longWord = repeated(200, 'n');
  const char* longWords[] = {"exit 0", longWord.c_str()};
  // Strings with a zero count byte are given a length, because a plain literal would end at the
  // NUL. Where a hex digit follows the count, the literal is split so that the escape does not
  // swallow it.
  const std::vector<Case> cases = {
      {"empty command", CommandTail::forCommand(""), std::string("\0\r", 2), "\r"},
      {"command", CommandTail::forCommand("mcscan.bat"), "\x0d/C mcscan.bat\r", "/C mcscan.bat\r"},
      {"blanks kept", CommandTail::forCommand(" del  a.zip "), "\x0f/C  del  a.zip \r", "/C  del  a.zip \r"},
      {"longest command", CommandTail::forCommand(repeated(124, 'x')), "\x7f/C " + repeated(124, 'x') + "\r",
       "/C " + repeated(124, 'x') + "\r"},
      {"command too long", CommandTail::forCommand(repeated(125, 'x')), std::nullopt, ""},
      {"characters cut at 127", CommandTail::fromCharacters(repeated(200, 'c')), "\x7f" + repeated(127, 'c') + "\r",
       repeated(127, 'c') + "\r"},
      {"characters cut at the area", CommandTail::fromCharacters(repeated(127, 'c'), CommandTail::kAreaLength),
       "\x7e" + repeated(126, 'c') + "\r", repeated(126, 'c') + "\r"},
      {"words joined by one blank", CommandTail::fromWords(words),
       "\x13"
       "exit 0  two  blanks\r",
       "exit 0  two  blanks\r"},
      {"words cut at 127", CommandTail::fromWords(longWords), "\x7f" + ("exit 0 " + longWord).substr(0, 127) + "\r",
       ("exit 0 " + longWord).substr(0, 127) + "\r"},
      {"no words", CommandTail::fromWords({}), std::string("\0\r", 2), "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops the test on a mismatch, so the dereferences below have a value on both sides.
    ASSERT_EQ(c.tail.has_value(), c.parameterBlock.has_value());
    if (!c.tail) continue;
    EXPECT_EQ(c.tail->parameterBlock(), *c.parameterBlock);
    EXPECT_EQ(c.tail->programView(), c.programView);
    // Each layout reads back as the tail it was laid out from.
    EXPECT_EQ(CommandTail::fromParameterBlock(c.tail->parameterBlock()), *c.tail);
    EXPECT_EQ(CommandTail::fromProgramView(c.tail->programView()), *c.tail);
  }
}

TEST(CommandTail, ReadingStopsAtTheCountOrTheFirstCarriageReturn) {
  struct Case {
    std::string bytes;
    std::string characters;
  };
  // The reader takes the smallest of three limits: the count, the first carriage return and the
  // bytes present. Count 5 over "ab\rcd\r" gives "ab", and count 9 over three bytes gives all
  // three. The count is read as unsigned and may pass 127: \xc8 gives 200 characters.
  const Case blocks[] = {
      {"", ""},
      {std::string("\0\r", 2), ""},
      {"\x03"
       "abcdef\r",
       "abc"},
      {"\x05"
       "ab\rcd\r",
       "ab"},
      {"\x09"
       "abc",
       "abc"},
      {"\xc8" + repeated(200, 'w') + "\r", repeated(200, 'w')},
  };
  for (const auto& c : blocks)
    EXPECT_EQ(CommandTail::fromParameterBlock(c.bytes).characters(), c.characters) << testing::PrintToString(c.bytes);
  // Without a count, only a carriage return or the end of the bytes stops the reading; a NUL is an
  // ordinary character.
  const Case views[] = {
      {"", ""},
      {"\r", ""},
      {"ab\rcd\r", "ab"},
      {"no end", "no end"},
      {std::string("a\0b\r", 4), std::string("a\0b", 3)},
  };
  for (const auto& c : views)
    EXPECT_EQ(CommandTail::fromProgramView(c.bytes).characters(), c.characters) << testing::PrintToString(c.bytes);
  // A program's own tail area holds 126 of the 127 characters.
  EXPECT_EQ(CommandTail::fromProgramView(repeated(127, 'a') + "\r").inArea(), repeated(126, 'a'));
  EXPECT_EQ(CommandTail::fromProgramView("short\r").inArea(), "short");
}

TEST(CommandTail, CommandLineIsWhatFollowsTheSwitch) {
  struct Case {
    std::string characters;
    std::optional<std::string> line;  // nothing: no "/C", lines come from standard input
  };
  // The first "/C" of either case counts, at the start or after a blank, so "x/C y" has none. One
  // blank after it is dropped and further ones stay. A bare "/C" gives an empty line, which
  // differs from no line.
  const Case cases[] = {
      {"/C dir", "dir"},
      {"/c dir", "dir"},
      {"/Cdir", "dir"},
      {"/C  two blanks", " two blanks"},
      {"/C", ""},
      {"  \t/C x", "x"},
      {"C:\\ /C x", "x"},
      {"/P /E:512 /C x /C y", "x /C y"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"/P", std::nullopt},
      {"x/C y", std::nullopt},
      {"/K x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto tail = CommandTail::fromCharacters(c.characters);
    auto line = tail.commandLine();
    EXPECT_EQ(line ? std::optional<std::string>(*line) : std::nullopt, c.line) << c.characters;
  }
  // What the hand-over lays out is the line the interpreter runs.
  const std::vector<std::string> lines = {"x", " leading blank", "del \\90210\\*.* <\\90218\\y.xxx >nul",
                                          repeated(124, 'z')};
  for (const auto& line : lines) {
    // forCommand gives a value for each of these lines, the longest being exactly at the limit of
    // 124.
    auto tail = CommandTail::fromProgramView(CommandTail::forCommand(line)->programView());
    ASSERT_TRUE(tail.commandLine()) << line;
    EXPECT_EQ(*tail.commandLine(), line);
  }
}

}  // namespace
}  // namespace talvo::platform
