// The run's state: its platform, the console flags, Ctrl-Break checking, the
// end-of-run list and how the run ended.
#pragma once

#include <optional>
#include <source_location>

#include "platform/dos.h"
#include "platform/screen/display.h"
#include "services/run_errors.h"

namespace talvo::services {

// Starts the run on this host: the version and memory tests, the console
// flags, Ctrl-Break checking off, the console and the channels. Ends the
// process itself when the system is not fit to run the program.
void startRun(platform::Dos& dos, platform::Display& display);

// The run's platform, for the other services.
platform::Dos& dos();
platform::Display& display();
// The console flags, found once at start-up.
bool inputIsConsole();
bool outputIsConsole();

// Ctrl-Break checking: puts back the setting recorded last; records the
// setting in force now and switches checking off.
void putBackBreakChecking();
void recordBreakCheckingAndSwitchOff();

// The end-of-run list: actions carried out first at every end, in order.
void addEndAction(void (*action)());

// For the end of the run.
// Thrown by a failure reported while the end-of-run list runs, so that the
// list goes on after the report instead of starting the end once more.
struct EndActionFailed {};
// Runs the end-of-run list. An action that fails has closed what failed:
// it is run again and goes on with what remains.
void runEndActions();
// Whether the end-of-run list is running now.
bool runIsEnding();
// Puts back the signal handlers and the Ctrl-Break setting found at the
// start, and ends the process with status 0.
[[noreturn]] void leaveRun();

// How the run ends: the error that ended it (none for a plain end), and the
// statement where the end began, for a failure met on the way out.
struct RunEnd {
  std::optional<FatalError> lastError;
  std::source_location location;
};
RunEnd& runEnd();

}  // namespace talvo::services
