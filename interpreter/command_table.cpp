// The built-in table and findBuiltin, which lets a name run straight into
// "." or "\" as DOS does.
#include "interpreter/command_table.h"

#include <array>

#include "interpreter/builtins.h"
#include "interpreter/command_line.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

// Maps a command word to the function that runs it, together with the flags that say where it
// works and how its result counts. findBuiltin walks the table and hands back a pointer into it,
// which stays valid because the table is constant and static. The entries are filled by position,
// so their values must keep the field order of BuiltinCommand.
constexpr std::array kBuiltins{
    //             name      alias     batch  level  run
    BuiltinCommand{"ECHO", "", false, false, echoCommand},    BuiltinCommand{"REM", "", false, false, remCommand},
    BuiltinCommand{"PAUSE", "", false, false, pauseCommand},  BuiltinCommand{"GOTO", "", true, false, gotoCommand},
    BuiltinCommand{"SHIFT", "", true, false, shiftCommand},   BuiltinCommand{"CALL", "", false, false, callCommand},
    BuiltinCommand{"IF", "", false, false, ifCommand},        BuiltinCommand{"FOR", "", false, false, forCommand},
    BuiltinCommand{"CD", "CHDIR", false, true, cdCommand},    BuiltinCommand{"MD", "MKDIR", false, true, mdCommand},
    BuiltinCommand{"RD", "RMDIR", false, true, rdCommand},    BuiltinCommand{"DEL", "ERASE", false, true, delCommand},
    BuiltinCommand{"REN", "RENAME", false, true, renCommand}, BuiltinCommand{"COPY", "", false, true, copyCommand},
    BuiltinCommand{"TYPE", "", false, true, typeCommand},     BuiltinCommand{"SET", "", false, false, setCommand},
    BuiltinCommand{"PATH", "", false, false, pathCommand},    BuiltinCommand{"BREAK", "", false, false, breakCommand},
    BuiltinCommand{"VER", "", false, false, verCommand},      BuiltinCommand{"CLS", "", false, false, clsCommand},
    BuiltinCommand{"EXIT", "", false, false, exitCommand},    BuiltinCommand{"ATTRIB", "", false, true, attribCommand},
};

// A true result means the word is at least as long as the prefix, which findBuiltin relies on when
// it looks at the character after the name.
bool startsWithIgnoringCase(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && platform::equalNoCase(word.substr(0, prefix.size()), prefix);
}

}  // namespace

std::span<const BuiltinCommand> builtinCommands() { return kBuiltins; }

FoundBuiltin findBuiltin(std::string_view word) {
  for (const BuiltinCommand& command : kBuiltins) {
    for (std::string_view name : {command.name, command.alias}) {
      // An empty alias is a prefix of every word, so without this skip a word such as "\X" would
      // be found as ECHO with a name length of 0.
      if (name.empty() || !startsWithIgnoringCase(word, name)) continue;
      // "CDROM" is not CD because "R" follows the name, while "CHDIR\" matches the alias and gives
      // 5. The size test comes first so that a word ending with the name is not read past its end.
      if (word.size() == name.size() || word[name.size()] == '.' || word[name.size()] == '\\')
        return {&command, name.size()};
    }
  }
  return {};
}

}  // namespace talvo::interpreter
