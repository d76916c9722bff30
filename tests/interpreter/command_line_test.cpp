/*
 * Checks the steps that turn typed text into commands, calling the functions directly with no
 * drive or program behind them. A line is first parted into pipe stages, each with its remaining
 * text and its redirections. The text of a stage then gives up a command word, which is looked up
 * among the built-in commands, and the tail is split into parameters or taken off word by word.
 * Batch text held in memory is read line by line through a source that can be rewound. Most tests
 * are tables, and a failing row prints its input.
 */
#include "interpreter/command_line.h"

#include <gtest/gtest.h>

#include "interpreter/batch_source.h"
#include "interpreter/command_table.h"

namespace talvo::interpreter {
namespace {

using Kind = RedirectionKind;

// An expected value lists the stages in order, each as its text and then its redirections in the
// order written.
struct LineCase {
  std::string_view line;
  CommandLine expected;
};

TEST(CommandLine, ParsesStagesAndRedirections) {
  // A redirection is cut out of the text and the pieces around it are joined as they stand. In the
  // DEL line, the blank before "<" and the one before ">" both remain, so the text ends in two
  // blanks.
  const LineCase cases[] = {
      {"echo hi", {{{"echo hi", {}}}}},
      {"", {{{"", {}}}}},
      // The blank before ">" stays part of the text.
      {"echo Y >\\90218\\y.xxx", {{{"echo Y ", {{Kind::Output, "\\90218\\y.xxx"}}}}}},
      {"echo. >>y.xxx", {{{"echo. ", {{Kind::Append, "y.xxx"}}}}}},
      {"del \\90210\\*.* <\\90218\\y.xxx >nul",
       {{{"del \\90210\\*.*  ", {{Kind::Input, "\\90218\\y.xxx"}, {Kind::Output, "nul"}}}}}},
      {"pkzip -z <comment.asi FOO.ZIP", {{{"pkzip -z  FOO.ZIP", {{Kind::Input, "comment.asi"}}}}}},
      // Blanks may come between the sign and the name; the name ends at the next sign.
      {"sort <  in.txt>out.txt", {{{"sort ", {{Kind::Input, "in.txt"}, {Kind::Output, "out.txt"}}}}}},
      {">x echo a", {{{" echo a", {{Kind::Output, "x"}}}}}},
      {"type a.txt | sort | more", {{{"type a.txt ", {}}, {" sort ", {}}, {" more", {}}}}},
      {"echo a>x|sort", {{{"echo a", {{Kind::Output, "x"}}}, {"sort", {}}}}},
      // Nothing is quoted and "%" is not special.
      {"echo \"a>b\" %1|x", {{{"echo \"a %1", {{Kind::Output, "b\""}}}, {"x", {}}}}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parseCommandLine(line), expected) << line;
}

TEST(CommandLine, ReportsMissingNamesAndEmptyStages) {
  // A pipe sign ends the search for a file name, so "sort < | more" lacks a name rather than a
  // stage. A stage is empty only as part of a pipe; a line of blanks alone is no error.
  const std::pair<std::string_view, LineError> cases[] = {
      {"echo >", LineError::MissingFileName},
      {"echo >> ", LineError::MissingFileName},
      {"sort < | more", LineError::MissingFileName},
      {"| sort", LineError::EmptyPipeStage},
      {"echo a |", LineError::EmptyPipeStage},
      {"echo a || sort", LineError::EmptyPipeStage},
      {"echo a | sort", LineError::None},
      {"   ", LineError::None},
  };
  for (const auto& [line, error] : cases) EXPECT_EQ(parseCommandLine(line).error, error) << line;
}

TEST(CommandLine, SplitsParametersAtDosDelimiters) {
  using Words = std::vector<std::string>;
  // A run of delimiters parts words only once, and those at either end make no empty words.
  EXPECT_EQ(splitParameters(" a,b;c=d\te  f "), (Words{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(splitParameters(";,= \t"), Words{});
  EXPECT_EQ(splitParameters("$(x) `y` &&"), (Words{"$(x)", "`y`", "&&"}));
  // Host programs get words split at blanks and tabs only.
  EXPECT_EQ(splitAtBlanks(" -d=x a;b\tc "), (Words{"-d=x", "a;b", "c"}));
}

TEST(CommandLine, TakesWordsOffTheFrontKeepingWhatEndsThem) {
  struct Case {
    std::string text;
    WordBreak breaks;
    std::string word;
    std::string rest;
  };
  // Leading breaks are dropped, but the one that ends the word stays in the rest: "a=b" leaves
  // "=b". A caller can thus still see what came after the word. With blanks alone as breaks, "="
  // and "," belong to the word.
  const std::vector<Case> cases = {
      {" ,EXIST x", WordBreak::Delimiters, "EXIST", " x"},
      {"a=b", WordBreak::Delimiters, "a", "=b"},
      {" ;, ", WordBreak::Delimiters, "", ""},
      {"\t-o=x y", WordBreak::Blanks, "-o=x", " y"},
      {",a b", WordBreak::Blanks, ",a", " b"},
      {"", WordBreak::Blanks, "", ""},
  };
  for (const Case& c : cases) {
    // The view is moved forward in place and points into the text of the case, which must outlive
    // it.
    std::string_view rest = c.text;
    EXPECT_EQ(takeWord(rest, c.breaks), c.word) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  EXPECT_EQ(leadingWord(",a"), "");
  EXPECT_EQ(leadingWord("a=b", WordBreak::Blanks), "a=b");
}

TEST(CommandLine, CommandWordEndsAtDelimiterOrSwitch) {
  // The tail keeps the character that ended the word. A dot does not end it, so "echo." stays
  // whole and the built-in lookup has to deal with the dot.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"echo Y ", "echo", " Y "}, {"  PKTEST.BAT FOO.ZIP", "PKTEST.BAT", " FOO.ZIP"},
      {"dir/w", "dir", "/w"},     {"echo.", "echo.", ""},
      {"set=x", "set", "=x"},     {"", "", ""},
  };
  for (const auto& [text, name, tail] : cases) {
    CommandWord word = splitCommandWord(text);
    EXPECT_EQ(word.name, name) << text;
    EXPECT_EQ(word.tail, tail) << text;
  }
}

TEST(CommandTable, FindsBuiltinsByNameAliasAndRunOnWord) {
  // The length is that of the name as typed, without what runs on after it: 2 for "cd..", and 5
  // for "Erase" although it finds DEL. It tells where the run-on text begins.
  const std::tuple<std::string_view, std::string_view, std::size_t> found[] = {
      {"echo", "ECHO", 4}, {"ECHO.", "ECHO", 4}, {"cd..", "CD", 2},    {"cd\\", "CD", 2},
      {"Erase", "DEL", 5}, {"rmdir", "RD", 5},   {"Rename", "REN", 6}, {"chdir", "CD", 5},
  };
  for (const auto& [word, name, length] : found) {
    FoundBuiltin builtin = findBuiltin(word);
    ASSERT_NE(builtin.command, nullptr) << word;
    EXPECT_EQ(builtin.command->name, name) << word;
    EXPECT_EQ(builtin.nameLength, length) << word;
  }
  // More letters or a hyphen after a built-in name make it another word, so "echoes" and "cdrom"
  // are not found.
  for (std::string_view word : {"PKTEST.BAT", "pkunzipb", "echoes", "cdrom", "exit-code", "unzip"})
    EXPECT_EQ(findBuiltin(word).command, nullptr) << word;
}

TEST(BatchLines, EndAtLineFeedAndStopAtEndOfFileMark) {
  // The literal is split after the mark because the "f" of "five" is a hex digit and would be read
  // as part of the escape.
  TextBatchSource source(
      "one\r\ntwo\nthree\r\n\r\nfour\x1A"
      "five\r\n");
  std::vector<std::string> lines;
  // The loop goes by the status, not the text, since an empty line is a line like any other.
  for (SourceLine line = source.nextLine(); line.status == LineStatus::Line; line = source.nextLine())
    lines.push_back(line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "four"}));
  source.rewind();
  EXPECT_EQ(source.nextLine().text, "one");
  // A last line without a line feed is still given out once before the end is reported.
  TextBatchSource unterminated("last");
  EXPECT_EQ(unterminated.nextLine().text, "last");
  EXPECT_EQ(unterminated.nextLine().status, LineStatus::End);
}

}  // namespace
}  // namespace talvo::interpreter
