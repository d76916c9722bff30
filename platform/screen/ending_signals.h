// The signals that end the process by default, guarded so that a handler can
// put the terminal back before the process ends as the signal would.
#pragma once

#include <array>
#include <csignal>

namespace talvo::platform {

// The signals that end the process by default and may arrive while a
// terminal is in a raw mode or shows the display: Ctrl-C and Ctrl-\ above all.
inline constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Which of kEndingSignals a guard took over.
using EndingSignalGuards = std::array<bool, kEndingSignals.size()>;

// Makes the handler answer each ending signal whose disposition is still the
// default (signals that are ignored or handled otherwise stay as they are),
// with all of them blocked while it runs; gives those it took over.
EndingSignalGuards guardEndingSignals(void (*handler)(int));
// Gives the signals a guard took over their default disposition back.
void unguardEndingSignals(const EndingSignalGuards& guards);

// Ends the process as the signal would have without a handler: for a
// handler's last step (sigaction and raise are async-signal-safe).
void endAsTheSignalWould(int signal);

}  // namespace talvo::platform
