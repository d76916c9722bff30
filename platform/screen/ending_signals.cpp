// guardEndingSignals: handlers only where the disposition is still the
// default; the default put back before the signal is raised again.
#include "platform/screen/ending_signals.h"

#include <signal.h>

#include "platform/host/caught_signals.h"

namespace talvo::platform {

namespace {

void setDefault(int signal) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  ::sigaction(signal, &defaults, nullptr);
}

}  // namespace

EndingSignalGuards guardEndingSignals(void (*handler)(int)) {
  EndingSignalGuards guards{};
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    // A null new action only reads the disposition. A skipped signal keeps its false entry, so
    // unguarding leaves it alone.
    if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction guard {};
    guard.sa_handler = handler;
    ::sigemptyset(&guard.sa_mask);
    // A second ending signal waits for the handler to return instead of interrupting it.
    for (int other : kEndingSignals) ::sigaddset(&guard.sa_mask, other);
    guards[i] = installSignalAction(kEndingSignals[i], guard) == 0;
  }
  return guards;
}

void unguardEndingSignals(const EndingSignalGuards& guards) {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (guards[i]) setDefault(kEndingSignals[i]);
}

// Where the handler runs with the signal blocked, the raise stays pending and ends the process
// once the handler returns; without the default put back first, the handler would run again.
void endAsTheSignalWould(int signal) {
  setDefault(signal);
  ::raise(signal);
}

}  // namespace talvo::platform
