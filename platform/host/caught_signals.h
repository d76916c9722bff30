// The signals this process has ever given a handler of its own, recorded
// where the handlers are installed, so that a child that shares this
// process's memory can put them back to their defaults without asking the
// system about every signal there is.
#pragma once

#include <signal.h>

namespace talvo::platform {

// Installs action for signal as sigaction does (0, or -1 and errno) and,
// when it names a handler (not SIG_DFL or SIG_IGN), records the signal as
// caught for good. Every handler this process installs goes through here:
// a handler installed otherwise would not be reset in a started child.
int installSignalAction(int signal, const struct sigaction& action, struct sigaction* previous = nullptr);

// In a child before execve: every signal recorded as caught whose handler
// is still in place goes back to its default disposition; those that are
// ignored or at their default stay as they are. System calls only: safe
// between clone and execve, and in a signal handler.
void resetCaughtSignals();

}  // namespace talvo::platform
