#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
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
  auto found = dos.findFiles(words[0]);
  if (!found) return shell.fail(messages::kDuplicateOrNotFound);
  std::string directory(directoryPart(words[0]));
  bool renamed = false;
  int level = 0;
  for (const platform::DirEntry& entry : *found) {
    if ((entry.attributes & platform::kDirectory) != 0) continue;
    renamed = true;
    std::string newName = hasWildcards(target) ? applyRenamePattern(entry.name, target) : target;
    if (!dos.rename(directory + entry.name, directory + newName)) level = shell.fail(messages::kDuplicateOrNotFound);
  }
  if (!renamed) return shell.fail(messages::kDuplicateOrNotFound);
  return level;
}

}  // namespace talvo::interpreter
