// lockSpool, stoppingSignals and SpoolWatch: flock, signalfd and inotify.
#include "spool/spool_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>

#include <cerrno>

#include "spool/spool_error.h"

namespace talvo::spool {

posix::UniqueFd lockSpool(const std::filesystem::path& spool) {
  // The folder itself carries the lock, so no lock file lies among the uploads. Close-on-exec
  // keeps a program started later from inheriting the descriptor and holding the lock after this
  // process has ended.
  posix::UniqueFd lock(open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) throw SpoolError("cannot open the spool " + spool.string() + ": " + errnoText(errno));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    throw SpoolError(errno == EWOULDBLOCK ? "the spool " + spool.string() + " is watched by another process"
                                          : "cannot lock the spool " + spool.string() + ": " + errnoText(errno));
  return lock;
}

posix::UniqueFd stoppingSignals(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  // Blocking is what leaves the signals pending for the descriptor; unblocked, they would still
  // take their usual action, such as ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return posix::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
}

SpoolWatch::SpoolWatch(const std::filesystem::path& spool, std::initializer_list<int> signals)
    : signals_(stoppingSignals(signals)), arrivals_(inotify_init1(IN_CLOEXEC)) {
  // Either descriptor is empty if its call failed. Both are opened in the initializer list, the
  // signals first, so the signals are already blocked when the watch is set up.
  if (!signals_ || !arrivals_) throw SpoolError("cannot watch the spool: " + errnoText(errno));
  // Watched before the first sweep, so that nothing arriving in between is
  // missed.
  if (inotify_add_watch(arrivals_.get(), spool.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0)
    throw SpoolError("cannot watch " + spool.string() + ": " + errnoText(errno));
}

}  // namespace talvo::spool
