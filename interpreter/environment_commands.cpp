// SET and PATH.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "interpreter/substitution.h"
#include "platform/files/dos_names.h"
#include "platform/host/environment.h"

namespace talvo::interpreter {
namespace {

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// SET alone lists the environment; SET NAME=value sets NAME (in capitals);
// SET NAME= removes it.
int setCommand(Interpreter& shell, std::string_view tail) {
  std::string_view text = skipBlanks(tail);
  if (trimTrailingBlanks(text).empty()) {
    for (const std::string& entry : shell.environment()) shell.writeLine(entry);
    return 0;
  }
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return shell.fail(messages::kSyntaxError);
  shell.setVariable(platform::upperCase(text.substr(0, equals)), text.substr(equals + 1));
  return 0;
}

// PATH alone shows it; PATH ; removes it; PATH dirs (or PATH=dirs) sets it.
int pathCommand(Interpreter& shell, std::string_view tail) {
  std::string_view text = tail;
  while (!text.empty() && (isBlank(text[0]) || text[0] == '=')) text.remove_prefix(1);
  text = trimTrailingBlanks(text);
  if (text.empty()) {
    auto path = platform::variableValue(shell.environment(), "PATH", platform::NameCase::Ignored);
    shell.writeLine(path ? "PATH=" + std::string(*path) : std::string(messages::kNoPath));
    return 0;
  }
  shell.setVariable("PATH", text == ";" ? std::string_view() : text);
  return 0;
}

}  // namespace talvo::interpreter
