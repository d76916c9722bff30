// The commands that steer a batch file: REM, PAUSE, GOTO, SHIFT, CALL.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"

namespace talvo::interpreter {

int remCommand(Interpreter&, std::string_view) { return 0; }

int pauseCommand(Interpreter& shell, std::string_view) {
  shell.write(messages::kPressAnyKey);
  (void)shell.dos().readKey();
  shell.writeLine();
  return 0;
}

int gotoCommand(Interpreter& shell, std::string_view tail) { return shell.gotoLabel(tail); }

int shiftCommand(Interpreter& shell, std::string_view) {
  shell.shiftParameters();
  return 0;
}

int callCommand(Interpreter& shell, std::string_view tail) {
  shell.runSimple(tail, true);
  return 0;
}

}  // namespace talvo::interpreter
