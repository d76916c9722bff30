// The run's state in one record: the start-up tests of version and memory,
// the Ctrl-Break setting kept across commands, and the end-of-run list.
#include "services/run_state.h"

#include <cstdlib>
#include <vector>

#include "services/channels.h"
#include "services/console.h"
#include "services/fatal.h"

namespace talvo::services {

namespace {

using platform::DosError;

// Paragraphs the program keeps for its data and stack, and with its text
// storage and other working memory.
constexpr std::uint32_t kDataParagraphs = 0x1000;
constexpr std::uint32_t kWorkingParagraphs = 0x2000;

struct RunState {
  platform::Dos* dos = nullptr;
  platform::Display* display = nullptr;
  bool inputConsole = false;
  bool outputConsole = false;
  bool handlersInstalled = false;
  bool breakSwitchedOff = false;
  bool recordedBreak = false;
  std::vector<void (*)()> endActions;
  bool ending = false;  // while the end-of-run list runs
  RunEnd end;
};

RunState& state() {
  static RunState run;
  return run;
}

}  // namespace

void startRun(platform::Dos& dos, platform::Display& display) {
  auto& run = state();
  run = RunState{};
  run.dos = &dos;
  run.display = &display;
  resetConsole();
  resetChannels();

  const auto version = dos.version();
  if (version.major < 2) dos.exitProcess(0);
  if (version.major == 2 && version.minor < 10) fatalError(EnvironmentError::RequiresDos210);

  dos.installHandlers();
  run.handlersInstalled = true;

  // Too little memory for the data and stack is the short "Out of memory";
  // damaged memory records are reported as they are at every other request.
  if (auto status = dos.resizeProgramBlock(kDataParagraphs); !status) {
    if (status.error() == DosError::NotEnoughMemory) fatalError(EnvironmentError::OutOfMemory);
    memoryRequestFailed(status.error(), std::source_location::current());
  }

  run.inputConsole = dos.isConsole(platform::kStandardInput);
  run.outputConsole = dos.isConsole(platform::kStandardOutput);
  run.recordedBreak = dos.breakChecking();
  dos.setBreakChecking(false);
  run.breakSwitchedOff = true;

  if (auto status = dos.resizeProgramBlock(kWorkingParagraphs); !status)
    memoryRequestFailed(status.error(), std::source_location::current());

  startConsole();
  startChannels();
}

platform::Dos& dos() { return *state().dos; }
platform::Display& display() { return *state().display; }
bool inputIsConsole() { return state().inputConsole; }
bool outputIsConsole() { return state().outputConsole; }

void putBackBreakChecking() { dos().setBreakChecking(state().recordedBreak); }

void recordBreakCheckingAndSwitchOff() {
  auto& run = state();
  run.recordedBreak = dos().breakChecking();
  dos().setBreakChecking(false);
  run.breakSwitchedOff = true;
}

void addEndAction(void (*action)()) { state().endActions.push_back(action); }

void runEndActions() {
  auto& run = state();
  run.ending = true;
  for (std::size_t i = 0; i < run.endActions.size(); ++i) {
    for (;;) {
      try {
        run.endActions[i]();
        break;
      } catch (const EndActionFailed&) {
      }
    }
  }
  run.ending = false;
}

bool runIsEnding() { return state().ending; }

void leaveRun() {
  auto& run = state();
  if (run.handlersInstalled) dos().restoreHandlers();
  if (run.breakSwitchedOff) dos().setBreakChecking(run.recordedBreak);
  dos().exitProcess(0);
  // exitProcess does not return; the compiler cannot see that through the
  // virtual call.
  std::abort();
}

RunEnd& runEnd() { return state().end; }

}  // namespace talvo::services
