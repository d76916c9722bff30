// The structure of a command line (pipe stages and redirections) and the
// ways its words are split, as DOS commands and host programs take them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::interpreter {

// The characters that separate DOS parameters: blank, tab, comma, semicolon, equals sign.
constexpr bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

enum class RedirectionKind { Input, Output, Append };

struct Redirection {
  RedirectionKind kind;
  std::string name;  // the file name as written, never empty
  friend bool operator==(const Redirection&, const Redirection&) = default;
};

// One stage of a line: its text with the redirections cut out (the blanks
// around them stay, so that "echo Y >f" leaves "echo Y "), and the
// redirections in the order written.
struct SimpleCommand {
  std::string text;
  std::vector<Redirection> redirections;
  friend bool operator==(const SimpleCommand&, const SimpleCommand&) = default;
};

enum class LineError {
  None,
  MissingFileName,  // "<", ">" or ">>" without a name after it
  EmptyPipeStage,   // "|" with nothing on one side
};

// A line as the stages of a pipe, first to last; a line without "|" has one.
struct CommandLine {
  std::vector<SimpleCommand> commands;
  LineError error = LineError::None;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Parses one line's structure: "|" between stages, "<", ">", ">>" anywhere
// with blanks allowed before the name, which ends at a blank, a tab or the next
// "<", ">" or "|". Nothing is quoted and "%" is not special: the structure is
// taken from the text as written, before any substitution.
CommandLine parseCommandLine(std::string_view line);

// What ends a word: DOS's delimiters (isDelimiter), as DOS commands take
// their parameters, or blanks and tabs alone (isBlank), as host programs get
// their arguments.
enum class WordBreak : std::uint8_t { Delimiters, Blanks };

// The word at the very front of the text, up to the first character that
// breaks it (empty when the text begins with one).
std::string_view leadingWord(std::string_view text, WordBreak breaks = WordBreak::Delimiters);
// Takes the next word off the front of the text: what breaks words is
// skipped first, and the text keeps what follows the word (with the
// character that ended it). Empty when only such characters are left.
std::string_view takeWord(std::string_view& text, WordBreak breaks = WordBreak::Delimiters);
// All the words of the text, in order.
std::vector<std::string> splitWords(std::string_view text, WordBreak breaks);

// DOS parameter splitting: the words between delimiters.
std::vector<std::string> splitParameters(std::string_view text);
// The words between blanks and tabs, as host programs get them.
std::vector<std::string> splitAtBlanks(std::string_view text);

// The command word and what follows it. Leading delimiters are skipped; the
// name ends at a delimiter or a "/" (so "dir/w" is DIR with "/w"); the tail
// begins right after the name, with its first character ("echo Y " gives
// "echo" and " Y ").
struct CommandWord {
  std::string_view name;
  std::string_view tail;
};
CommandWord splitCommandWord(std::string_view text);

// The text without its leading delimiters, or without its leading blanks and tabs.
std::string_view skipDelimiters(std::string_view text);
std::string_view skipBlanks(std::string_view text);

}  // namespace talvo::interpreter
