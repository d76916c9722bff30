// BREAK, VER, CLS and EXIT.
#include <cstdio>

#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {

int breakCommand(Interpreter& shell, std::string_view tail) {
  auto words = splitParameters(tail);
  if (words.empty()) {
    shell.writeLine(shell.dos().breakChecking() ? "BREAK is on" : "BREAK is off");
    return 0;
  }
  if (words.size() == 1 && platform::equalNoCase(words[0], "ON")) {
    shell.dos().setBreakChecking(true);
  } else if (words.size() == 1 && platform::equalNoCase(words[0], "OFF")) {
    shell.dos().setBreakChecking(false);
  } else {
    return shell.fail(messages::kSpecifyOnOrOff);
  }
  return 0;
}

int verCommand(Interpreter& shell, std::string_view) {
  platform::DosVersion version = shell.dos().version();
  char text[48];
  std::snprintf(text, sizeof text, "Talvo DOS Version %u.%02u", version.major, version.minor);
  shell.writeLine();
  shell.writeLine(text);
  shell.writeLine();
  return 0;
}

// The ANSI clear: on a terminal it clears the screen and homes the cursor. It
// goes to a redirected output too, as DOS writes it there.
int clsCommand(Interpreter& shell, std::string_view) {
  shell.write("\x1b[2J\x1b[H");
  return 0;
}

int exitCommand(Interpreter& shell, std::string_view) {
  shell.requestExit();
  return 0;
}

}  // namespace talvo::interpreter
