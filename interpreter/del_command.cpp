// DEL: deletes one file or the files of a pattern, asking first when the
// pattern takes every file of a directory.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"

namespace talvo::interpreter {
namespace {

// Asks before a pattern that takes every file of a directory. The answer is
// a line from standard input: Y or y (blanks around it allowed) goes on;
// anything else, or the end of input, deletes nothing.
bool confirmDeleteAll(Interpreter& shell) {
  shell.writeLine(messages::kDeleteAll);
  shell.write(messages::kAreYouSure);
  auto answer = shell.readInputLine();
  // A terminal echoes the answer and its line end itself.
  if (!shell.dos().isConsole(platform::kStandardInput)) shell.writeLine();
  if (!answer) return false;
  std::string_view text = skipBlanks(*answer);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text == "Y" || text == "y";
}

}  // namespace

// DEL name: one file or a pattern. A directory stands for all of its files.
// Directories, hidden and system files are never deleted; a read-only file
// is refused with "Access denied" and the others go on.
int delCommand(Interpreter& shell, std::string_view tail) {
  auto words = splitParameters(tail);
  std::erase_if(words, [](const std::string& word) { return word.starts_with('/'); });
  if (words.empty()) return shell.fail(messages::kParameterMissing);
  if (words.size() > 1) return shell.fail(messages::kTooManyParameters);
  platform::Dos& dos = shell.dos();
  std::string pattern = words[0];
  if (!hasWildcards(pattern)) {
    auto attributes = dos.attributes(pattern);
    if (attributes && (*attributes & platform::kDirectory) != 0) pattern += "\\*.*";
  }
  if (matchesEveryName(pattern) && !confirmDeleteAll(shell)) return 0;
  // Hidden and system files are not deleted by a pattern, nor named by one.
  std::vector<MatchingFile> files =
      matchingFiles(dos, pattern, platform::kDirectory | platform::kHidden | platform::kSystem);
  if (files.empty()) return shell.fail(messages::kFileNotFound);
  int level = 0;
  for (const MatchingFile& file : files) {
    platform::Status deleted = dos.deleteFile(file.name);
    if (!deleted) {
      level = shell.fail(deleted.error() == platform::DosError::AccessDenied ? messages::kAccessDenied
                                                                             : messages::kFileNotFound);
    }
  }
  return level;
}

}  // namespace talvo::interpreter
