// An IF line taken apart: NOT, the test (EXIST, ERRORLEVEL, a==b) and the
// command that follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo::interpreter {

// The three tests of IF.
enum class IfTest : std::uint8_t { Exist, Errorlevel, Equal };

// An IF line taken apart; the views point into the parsed text.
struct IfCondition {
  bool negate = false;  // NOT came first
  IfTest test = IfTest::Equal;
  std::string_view name;   // EXIST: the name or pattern
  int level = 0;           // ERRORLEVEL: the level (met by that or more)
  std::string_view first;  // a==b: the two strings, compared exactly
  std::string_view second;
  std::string_view command;  // the command to run, as it stands (with the delimiter before it)

  friend bool operator==(const IfCondition&, const IfCondition&) = default;
};

// Parses the text after IF: [NOT] EXIST name command, [NOT] ERRORLEVEL n
// command, [NOT] a==b command. The keywords ignore case; words end at a
// delimiter. For a==b the first string starts after blanks only and ends at
// a delimiter ("=" among them), blanks may surround "==", and the second
// string ends at a delimiter too. None (a syntax error) when the name, the
// number (decimal digits only) or either string is missing, "==" is not
// there, or no command follows. Pure.
std::optional<IfCondition> parseIf(std::string_view tail);

}  // namespace talvo::interpreter
