// CD, MD and RD.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

// The one parameter of a directory command; more than one is an error.
std::optional<std::string> onlyParameter(Interpreter& shell, std::string_view tail, int& level) {
  auto words = splitParameters(tail);
  if (words.size() > 1) {
    level = shell.fail(messages::kTooManyParameters);
    return std::nullopt;
  }
  // A missing parameter also gives nullopt, so the level tells the two cases apart: 0 means that
  // none was given, anything else that the error is already reported.
  level = 0;
  if (words.empty()) return std::nullopt;
  return words[0];
}

}  // namespace

int cdCommand(Interpreter& shell, std::string_view tail) {
  int level = 0;
  auto name = onlyParameter(shell, tail, level);
  // This must come before the test for a name, or CD with too many parameters would show the
  // current directory as if it had none.
  if (level != 0) return level;
  // CD alone, or with the drive alone, shows the current directory.
  if (!name || platform::equalNoCase(*name, "C:")) {
    auto current = shell.dos().currentDirectory();
    // When the current directory cannot be read, the line shows just "C:\" and the result is still
    // 0.
    shell.writeLine("C:\\" + (current ? *current : std::string()));
    return 0;
  }
  if (!shell.dos().changeDirectory(*name)) return shell.fail(messages::kInvalidDirectory);
  return 0;
}

int mdCommand(Interpreter& shell, std::string_view tail) {
  int level = 0;
  auto name = onlyParameter(shell, tail, level);
  if (level != 0) return level;
  // Unlike CD, which has a meaning without a name, MD and RD treat a missing one as an error.
  if (!name) return shell.fail(messages::kParameterMissing);
  if (!shell.dos().makeDirectory(*name)) return shell.fail(messages::kUnableToCreateDirectory);
  return 0;
}

int rdCommand(Interpreter& shell, std::string_view tail) {
  int level = 0;
  auto name = onlyParameter(shell, tail, level);
  if (level != 0) return level;
  if (!name) return shell.fail(messages::kParameterMissing);
  // Whatever the reason for the failure, the user gets this one message.
  if (!shell.dos().removeDirectory(*name)) return shell.fail(messages::kCannotRemoveDirectory);
  return 0;
}

}  // namespace talvo::interpreter
