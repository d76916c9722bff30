// parseIf: the keywords without regard to case, and a syntax error for any
// part missing.
#include "interpreter/if_condition.h"

#include <charconv>

#include "interpreter/command_line.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {

std::optional<IfCondition> parseIf(std::string_view tail) {
  IfCondition parsed;
  std::string_view rest = tail;
  std::string_view word = takeWord(rest);
  parsed.negate = platform::equalNoCase(word, "NOT");
  if (parsed.negate) {
    tail = rest;
    word = takeWord(rest);
  }
  if (platform::equalNoCase(word, "EXIST")) {
    parsed.test = IfTest::Exist;
    parsed.name = takeWord(rest);
    if (parsed.name.empty()) return std::nullopt;
  } else if (platform::equalNoCase(word, "ERRORLEVEL")) {
    parsed.test = IfTest::Errorlevel;
    std::string_view number = takeWord(rest);
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.level);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  } else {
    // The first string ends at a delimiter ("=" among them); "==" follows,
    // then the second string.
    parsed.test = IfTest::Equal;
    rest = skipBlanks(tail);
    parsed.first = leadingWord(rest);
    rest = skipBlanks(rest.substr(parsed.first.size()));
    if (parsed.first.empty() || !rest.starts_with("==")) return std::nullopt;
    rest = skipBlanks(rest.substr(2));
    parsed.second = leadingWord(rest);
    rest.remove_prefix(parsed.second.size());
    if (parsed.second.empty()) return std::nullopt;
  }
  if (skipDelimiters(rest).empty()) return std::nullopt;
  parsed.command = rest;
  return parsed;
}

}  // namespace talvo::interpreter
