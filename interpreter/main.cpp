// talvo-command: the interpreter that COMSPEC names, carrying the mark that
// lets one warm process serve a run's commands; host programs run confined.
#include <cstdint>

#include "interpreter/interpreter.h"
#include "platform/command_tail.h"
#include "platform/host/host.h"
#include "platform/programs/interpreter_mark.h"
#include "platform/programs/warm_interpreter.h"

namespace {

// What the interpreter keeps of its memory block: the rest is free for the
// programs it starts, as a resident command interpreter leaves it.
constexpr std::uint32_t kInterpreterParagraphs = 0x1000;

// The mark by which a starter knows, from this image's file, that it can
// serve every command of a run from one process.
[[gnu::used, gnu::section(".note.talvo.warm")]] constexpr talvo::platform::InterpreterMark kMark =
    talvo::platform::kInterpreterMark;

}  // namespace

int main(int argc, char** argv) {
  // Started as a server, this process serves commands and ends with its
  // starter; each command goes on from here in a fresh child of its own.
  auto warm = talvo::platform::serveWarmCommands();
  if (warm) {
    argc = warm->argc();
    argv = warm->argv();
  }
  // The host programs it starts run confined; it and its built-ins do not.
  auto dos = talvo::platform::makeDos(argc, argv, talvo::platform::HostPrograms::Confined);
  // A setting refused at start: the line on standard error says which.
  if (!dos) return 1;
  // A write past the file-size limit or into a closed pipe must fail as a
  // full disk or a write fault, not end the interpreter; the programs it
  // starts get the usual signals back.
  dos->installHandlers();
  // A block that cannot shrink only means less room for the programs started.
  (void)dos->resizeProgramBlock(kInterpreterParagraphs);
  auto tail = talvo::platform::CommandTail::fromProgramView(dos->commandTail());
  int level = talvo::interpreter::Interpreter(*dos).runTail(tail);
  dos->exitProcess(level);
}
