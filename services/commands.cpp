// runCommand: the command tail laid out as DOS does, memory and Ctrl-Break
// handed to the command and taken back; directory failures as run errors.
#include "services/commands.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "services/console.h"
#include "services/fatal.h"
#include "services/run_state.h"
#include "services/text.h"

namespace talvo::services {

namespace {

using platform::CommandTail;
using platform::DosError;

// What the program keeps while a command runs: its code, data, stack and
// text storage. Everything above goes to the command.
constexpr std::uint32_t kWaitingParagraphs = 0x2000;
constexpr std::string_view kComspec = "COMSPEC=";
constexpr std::string_view kDefaultInterpreter = "\\COMMAND.COM";

std::string interpreterPath(const std::vector<std::string>& environment) {
  for (const auto& entry : environment)
    if (entry.starts_with(kComspec)) return entry.substr(kComspec.size());
  return std::string(kDefaultInterpreter);
}

// Takes back the memory given up for a command; when the system cannot
// return all of it, as much as it has.
void takeMemoryBack(std::uint32_t paragraphs, std::source_location where) {
  auto status = dos().resizeProgramBlock(paragraphs);
  if (status) return;
  if (status.error() == DosError::NotEnoughMemory) {
    const auto offered = dos().programParagraphs() + dos().largestFreeBlock();
    status = dos().resizeProgramBlock(offered);
    if (status) return;
  }
  memoryRequestFailed(status.error(), where);
}

[[noreturn]] void directoryFailure(const platform::Failure& failure, std::source_location where) {
  if (failure.critical) fatalError(criticalErrorNumber(*failure.critical), where);
  fatalError(failure.code == DosError::AccessDenied ? RunError::PathFileAccessError : RunError::PathNotFound, where);
}

}  // namespace

void runCommand(std::string_view command, std::source_location where) {
  // A command that the tail has no room for ends the run before anything
  // is handed over.
  if (command.size() > CommandTail::kMaxCommandLength) fatalError(RunError::IllegalFunctionCall, where);
  std::string tail;
  std::string program;
  std::vector<std::string> environment;
  try {
    tail = CommandTail::forCommand(command)->parameterBlock();
    environment = dos().environment();
    program = interpreterPath(environment);
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfStringSpace, where);
  }

  // Hand the machine over.
  const auto heldParagraphs = dos().programParagraphs();
  if (auto status = dos().resizeProgramBlock(std::min(heldParagraphs, kWaitingParagraphs)); !status) {
    // Shrinking a block cannot lack memory: any failure here is damage.
    fatalError(status.error() == DosError::ArenaTrashed ? EnvironmentError::MemoryArenaError
                                                        : EnvironmentError::FarHeapCorrupt,
               where);
  }
  putBackBreakChecking();
  dos().restoreHandlers();
  consoleBeforeCommand();

  auto started = dos().execute(program, tail, environment);

  // Take it back, whether the start succeeded or not.
  consoleAfterCommand();
  dos().installHandlers();
  recordBreakCheckingAndSwitchOff();
  takeMemoryBack(heldParagraphs, where);

  if (!started)
    fatalError(started.error() == DosError::NotEnoughMemory ? RunError::OutOfMemory : RunError::IllegalFunctionCall,
               where);
}

void makeDirectory(std::string_view name, std::source_location where) {
  if (auto status = dos().makeDirectory(name); !status) directoryFailure(status.failure(), where);
}

void removeDirectory(std::string_view name, std::source_location where) {
  if (auto status = dos().removeDirectory(name); !status) directoryFailure(status.failure(), where);
}

}  // namespace talvo::services
