// REN: renames a file, or the files of a pattern, in their own directory.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"

namespace talvo::interpreter {

// REN old new: the new name is a name only (it stays in the old one's
// directory) and may hold wildcards, which take the old name's characters.
int renCommand(Interpreter& shell, std::string_view tail) {
  auto words = splitParameters(tail);
  if (words.size() < 2) return shell.fail(messages::kParameterMissing);
  if (words.size() > 2) return shell.fail(messages::kTooManyParameters);
  const std::string& target = words[1];
  if (!directoryPart(target).empty()) return shell.fail(messages::kInvalidParameter);
  platform::Dos& dos = shell.dos();
  std::vector<MatchingFile> files = matchingFiles(dos, words[0]);
  if (files.empty()) return shell.fail(messages::kDuplicateOrNotFound);
  std::string directory(directoryPart(words[0]));
  int level = 0;
  for (const MatchingFile& file : files) {
    std::string newName = hasWildcards(target) ? applyRenamePattern(file.entry.name, target) : target;
    if (!dos.rename(file.name, directory + newName)) level = shell.fail(messages::kDuplicateOrNotFound);
  }
  return level;
}

}  // namespace talvo::interpreter
