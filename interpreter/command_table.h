// The table of built-in commands, and the lookup of the built-in that a
// command word names.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace talvo::interpreter {

class Interpreter;

// A built-in command: it gets the text after its name (starting with the
// character that ended the name) and gives its errorlevel.
using BuiltinRun = int (*)(Interpreter&, std::string_view tail);

struct BuiltinCommand {
  std::string_view name;
  std::string_view alias;  // empty when there is none
  bool batchOnly;          // does nothing outside a batch file
  bool setsErrorlevel;     // its result becomes the errorlevel; otherwise only a failure does
  BuiltinRun run;
};

std::span<const BuiltinCommand> builtinCommands();

// The built-in that a command word names, and how much of the word its name
// takes. DOS lets a built-in name run straight into "." or "\" ("CD..",
// "ECHO.", "CD\"), so a word such as "CD.." finds CD with 2.
struct FoundBuiltin {
  const BuiltinCommand* command = nullptr;
  std::size_t nameLength = 0;
};
FoundBuiltin findBuiltin(std::string_view word);

}  // namespace talvo::interpreter
