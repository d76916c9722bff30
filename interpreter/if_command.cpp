#include <charconv>

#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "interpreter/matching_files.h"
#include "platform/dos_names.h"

namespace talvo::interpreter {
namespace {

// Takes the next word (up to a delimiter) off the front of the text.
std::string_view takeWord(std::string_view& text) {
  text = skipDelimiters(text);
  std::size_t end = 0;
  while (end < text.size() && !isDelimiter(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// Whether a file (not a directory) of that name, or matching that pattern,
// exists. "DIR\NUL" exists when the directory does, as on DOS.
bool fileExists(platform::Dos& dos, std::string_view name) {
  if (hasWildcards(name)) return !matchingFiles(dos, name).empty();
  if (namesDevice(name)) {
    std::string_view directory = directoryPart(name);
    if (directory.empty() || directory == "\\" || directory == "/" || directory.back() == ':') return true;
    directory.remove_suffix(1);
    auto attributes = dos.attributes(directory);
    return attributes && (*attributes & platform::kDirectory) != 0;
  }
  auto attributes = dos.attributes(name);
  return attributes && (*attributes & platform::kDirectory) == 0;
}

}  // namespace

// IF [NOT] EXIST name command, IF [NOT] ERRORLEVEL n command (n or more),
// IF [NOT] a==b command (exactly equal). The command runs as it stands.
int ifCommand(Interpreter& shell, std::string_view tail) {
  std::string_view rest = tail;
  std::string_view word = takeWord(rest);
  bool negate = platform::equalNoCase(word, "NOT");
  if (negate) {
    tail = rest;
    word = takeWord(rest);
  }
  bool condition = false;
  if (platform::equalNoCase(word, "EXIST")) {
    std::string_view name = takeWord(rest);
    if (name.empty()) return shell.fail(messages::kSyntaxError);
    condition = fileExists(shell.dos(), name);
  } else if (platform::equalNoCase(word, "ERRORLEVEL")) {
    std::string_view number = takeWord(rest);
    int level = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
      return shell.fail(messages::kSyntaxError);
    condition = shell.errorlevel() >= level;
  } else {
    // The first string ends at a delimiter ("=" among them); "==" follows,
    // then the second string.
    rest = skipBlanks(tail);
    std::size_t end = 0;
    while (end < rest.size() && !isDelimiter(rest[end])) ++end;
    std::string_view first = rest.substr(0, end);
    rest = skipBlanks(rest.substr(end));
    if (first.empty() || !rest.starts_with("==")) return shell.fail(messages::kSyntaxError);
    rest = skipBlanks(rest.substr(2));
    end = 0;
    while (end < rest.size() && !isDelimiter(rest[end])) ++end;
    std::string_view second = rest.substr(0, end);
    rest.remove_prefix(end);
    if (second.empty()) return shell.fail(messages::kSyntaxError);
    condition = first == second;
  }
  if (skipDelimiters(rest).empty()) return shell.fail(messages::kSyntaxError);
  if (condition != negate) shell.runSimple(rest);
  return 0;
}

}  // namespace talvo::interpreter
