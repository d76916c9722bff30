// IF: runs the command when EXIST, ERRORLEVEL or a==b holds (or, after NOT,
// does not).
#include <optional>

#include "interpreter/builtins.h"
#include "interpreter/if_condition.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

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
  std::optional<IfCondition> parsed = parseIf(tail);
  if (!parsed) return shell.fail(messages::kSyntaxError);
  bool condition = false;
  switch (parsed->test) {
    case IfTest::Exist:
      condition = fileExists(shell.dos(), parsed->name);
      break;
    case IfTest::Errorlevel:
      condition = shell.errorlevel() >= parsed->level;
      break;
    case IfTest::Equal:
      condition = parsed->first == parsed->second;
      break;
  }
  if (condition != parsed->negate) shell.runSimple(parsed->command);
  return 0;
}

}  // namespace talvo::interpreter
