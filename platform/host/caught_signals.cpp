// The record of caught signals: one lock-free bit a signal, set before the
// handler is installed, so that a start racing with an installation resets
// the signal either way.
#include "platform/host/caught_signals.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace talvo::platform {

namespace {

// Bit n - 1 stands for signal n; NSIG is 65 on Linux.
static_assert(NSIG - 1 <= 64, "one bit a signal");
std::atomic<std::uint64_t> caught{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read in a child sharing this memory");

bool namesHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

}  // namespace

int installSignalAction(int signal, const struct sigaction& action, struct sigaction* previous) {
  if (signal >= 1 && signal < NSIG && namesHandler(action))
    caught.fetch_or(std::uint64_t{1} << (signal - 1), std::memory_order_seq_cst);
  return ::sigaction(signal, &action, previous);
}

void resetCaughtSignals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigemptyset(&defaults.sa_mask);
  std::uint64_t remaining = caught.load(std::memory_order_seq_cst);
  while (remaining != 0) {
    const int signal = std::countr_zero(remaining) + 1;
    remaining &= remaining - 1;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && namesHandler(current)) ::sigaction(signal, &defaults, nullptr);
  }
}

}  // namespace talvo::platform
