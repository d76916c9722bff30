#pragma once

// One process a run that starts the confined host programs. Loading a
// seccomp filter into the kernel costs a program start more than the rest
// of its confinement together (the kernel checks, converts and compiles it
// anew each time); a filter that a process already has is inherited by its
// children for nothing. So the warm interpreter server starts, once, a
// launcher that takes no new privileges and loads the socket filter, and
// the server's command children have their confined host programs forked
// from it: each gets the filter by inheritance and enters its own Landlock
// ruleset, made by the command as for any start, before execve. The
// interpreter itself stays unconfined, and a program started any other way
// loads the filter itself, as before.

#include "platform/process_start.h"
#include "platform/result.h"

namespace talvo::platform {

// In the warm interpreter server, before it serves: opens the connection
// to the launcher, for the socket filter that prepareSocketFilter made, so
// that every command child has it. Nothing when there is no filter.
void openConfinedLauncher();

// In the server, once its first command child runs: starts the launcher
// on that connection (the starts sent until then wait for it). A launcher
// that cannot load the filter declines every start, and one that cannot be
// started leaves the connection closed: the starts then go on as without.
void startConfinedLauncher();

// In the server at its end: stops the launcher and waits for it.
void stopConfinedLauncher();

// In a command child of the server, before it closes what it holds of the
// server's: moves the launcher's descriptor to the lowest number from
// lowest up and gives that number (-1: there is no launcher).
int keepConfinedLauncherFrom(int lowest);

// Starts the program of a confined start through the launcher and waits for
// it, as startAndWait does: true, and the same errors and statuses in
// outcome (a time limit, a screen of its own and its whileRunning
// included). false when the launcher does not take it and nothing ran: no
// launcher, a start without the launcher's filter, or one that hands down a
// descriptor of its own.
bool startThroughLauncher(const StartRequest& request, Result<int>& outcome);

}  // namespace talvo::platform
