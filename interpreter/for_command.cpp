// FOR %v IN (set) DO command: the set's words, wildcards expanded to the
// matching files, each substituted into the command in turn.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

struct ForParts {
  char variable = 0;
  std::string_view set;
  std::string_view command;
};

// Splits "%v IN (set) DO command" ("%%v" in a batch file's own text).
std::optional<ForParts> parseFor(std::string_view tail, bool batchText) {
  ForParts parts;
  std::string_view rest = skipDelimiters(tail);
  std::string_view marker = batchText ? "%%" : "%";
  if (!rest.starts_with(marker) || rest.size() < marker.size() + 1) return std::nullopt;
  parts.variable = rest[marker.size()];
  rest.remove_prefix(marker.size() + 1);
  if (parts.variable == '%' || rest.empty() || !isDelimiter(rest[0])) return std::nullopt;
  rest = skipDelimiters(rest);
  if (rest.size() < 2 || !platform::equalNoCase(rest.substr(0, 2), "IN")) return std::nullopt;
  rest = skipDelimiters(rest.substr(2));
  if (rest.empty() || rest[0] != '(') return std::nullopt;
  std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  parts.set = rest.substr(1, close - 1);
  rest = skipDelimiters(rest.substr(close + 1));
  if (rest.size() < 3 || !platform::equalNoCase(rest.substr(0, 2), "DO") || !isDelimiter(rest[2])) return std::nullopt;
  parts.command = skipDelimiters(rest.substr(2));
  if (parts.command.empty()) return std::nullopt;
  return parts;
}

// The items of a set: words as they stand, and for a word with wildcards the
// files that match it (with the word's directory in front, in capitals).
std::vector<std::string> expandSet(platform::Dos& dos, std::string_view set) {
  std::vector<std::string> items;
  for (std::string& word : splitParameters(set)) {
    if (!hasWildcards(word)) {
      items.push_back(std::move(word));
      continue;
    }
    std::string directory(directoryPart(word));
    for (const MatchingFile& file : matchingFiles(dos, word))
      items.push_back(directory + platform::upperCase(file.entry.name));
  }
  return items;
}

}  // namespace

int forCommand(Interpreter& shell, std::string_view tail) { return shell.runFor(tail, false); }

int Interpreter::runFor(std::string_view tail, bool batchText) {
  auto parts = parseFor(tail, batchText);
  if (!parts) return fail(messages::kSyntaxError);
  std::string set = batchText ? substitute(parts->set, batchSubstitutions()) : std::string(parts->set);
  for (const std::string& item : expandSet(dos_, set)) {
    if (lineAbandoned()) break;
    // Built afresh for each item: the command may SHIFT or SET.
    Substitutions with = batchText ? batchSubstitutions() : Substitutions{};
    with.forBinding = ForBinding{parts->variable, item};
    runSimple(substitute(parts->command, with));
  }
  return 0;
}

}  // namespace talvo::interpreter
