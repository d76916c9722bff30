// parseCommandLine and the word splitting, by DOS delimiters or by blanks.
#include "interpreter/command_line.h"

#include <algorithm>

namespace talvo::interpreter {
namespace {

// Cuts a command line into pipe stages and redirections in one pass from left to right, and
// separately cuts text into words. The splitting functions build on each other: splitWords repeats
// takeWord, which skips separators and then measures the word with leadingWord. The words from
// takeWord, leadingWord and splitCommandWord are views into the caller's text, which must outlive
// them, while splitWords and parseCommandLine copy what they keep.
bool endsFileName(char c) { return isBlank(c) || c == '<' || c == '>' || c == '|'; }

bool isEmptyStage(const SimpleCommand& command) {
  return command.redirections.empty() && skipBlanks(command.text).empty();
}

}  // namespace

CommandLine parseCommandLine(std::string_view line) {
  CommandLine result;
  SimpleCommand current;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '|') {
      // An error does not stop the parsing, and a later one replaces an earlier one: "a||b" still
      // gives three stages, the middle one empty, with EmptyPipeStage.
      if (isEmptyStage(current)) result.error = LineError::EmptyPipeStage;
      result.commands.push_back(std::move(current));
      current = {};
      ++i;
      continue;
    }
    if (c != '<' && c != '>') {
      current.text += c;
      ++i;
      continue;
    }
    RedirectionKind kind = RedirectionKind::Input;
    ++i;
    if (c == '>') {
      kind = RedirectionKind::Output;
      if (i < line.size() && line[i] == '>') {
        kind = RedirectionKind::Append;
        ++i;
      }
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !endsFileName(line[i])) ++i;
    // The character that stopped the search is not consumed here but handled in the next round: in
    // "a >>>b" the third ">" first causes MissingFileName and then starts an Output redirection to
    // "b".
    if (i == start) {
      result.error = LineError::MissingFileName;
    } else {
      current.redirections.push_back({kind, std::string(line.substr(start, i - start))});
    }
  }
  // A stage after the last "|" must hold something; a line without "|" may be empty.
  if (!result.commands.empty() && isEmptyStage(current)) result.error = LineError::EmptyPipeStage;
  result.commands.push_back(std::move(current));
  return result;
}

std::string_view leadingWord(std::string_view text, WordBreak breaks) {
  auto breaksWord = breaks == WordBreak::Delimiters ? isDelimiter : isBlank;
  std::size_t end = 0;
  while (end < text.size() && !breaksWord(text[end])) ++end;
  return text.substr(0, end);
}

std::string_view takeWord(std::string_view& text, WordBreak breaks) {
  text = breaks == WordBreak::Delimiters ? skipDelimiters(text) : skipBlanks(text);
  std::string_view word = leadingWord(text, breaks);
  text.remove_prefix(word.size());
  return word;
}

std::vector<std::string> splitWords(std::string_view text, WordBreak breaks) {
  std::vector<std::string> words;
  // takeWord gives an empty word only when nothing but separators is left, so a run of separators
  // makes no empty words and the loop ends with the text.
  for (std::string_view word = takeWord(text, breaks); !word.empty(); word = takeWord(text, breaks))
    words.emplace_back(word);
  return words;
}

std::vector<std::string> splitParameters(std::string_view text) { return splitWords(text, WordBreak::Delimiters); }

std::vector<std::string> splitAtBlanks(std::string_view text) { return splitWords(text, WordBreak::Blanks); }

CommandWord splitCommandWord(std::string_view text) {
  text = skipDelimiters(text);
  std::size_t end = 0;
  while (end < text.size() && !isDelimiter(text[end]) && text[end] != '/') ++end;
  // A text that begins with "/", such as "/w", gives an empty name and keeps "/w" as the tail.
  return {text.substr(0, end), text.substr(end)};
}

std::string_view skipDelimiters(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isDelimiter(text[i])) ++i;
  return text.substr(i);
}

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

}  // namespace talvo::interpreter
