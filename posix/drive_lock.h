// The drive lock: one exclusive flock on a descriptor of the drive root, taken, handed down and accepted.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "posix/unique_fd.h"

namespace talvo::posix {

// Whoever runs on a drive holds it with an exclusive flock on a descriptor
// of its root, so that runs on one drive take turns. A process that holds
// the drive and starts a run on it hands the descriptor down, as the number
// in this environment variable, so that the run does not wait for its own
// caller.
inline constexpr std::string_view kDriveLockVariable = "TALVO_DRIVE_LOCK_FD";

// The descriptor number a started program finds a handed-down lock on.
inline constexpr int kHandedDownLockNumber = 3;

// What taking a lock that another process holds does: wait for it, or fail
// at once.
enum class LockWait { Block, Refuse };

// The step at which taking the lock failed.
enum class LockFailure {
  None,
  Open,  // the root cannot be opened as a directory
  Held,  // another process holds it (LockWait::Refuse only)
  Lock,  // flock itself fails
};

// A lock taken on a drive, or why it was not.
struct DriveLock {
  UniqueFd descriptor;  // holds the drive for as long as it lives
  LockFailure failure = LockFailure::None;
  int error = 0;  // the errno of the failing step

  explicit operator bool() const { return static_cast<bool>(descriptor); }
};

// Takes the lock on the drive whose root is the host directory given: opens
// the root (close-on-exec), keeps the descriptor above the standard handles
// (a started program gets those anew before the lock is handed down), and
// takes an exclusive flock on it, waiting while another holds it or, with
// LockWait::Refuse, failing with LockFailure::Held. On failure nothing is
// held and the descriptor is closed.
DriveLock takeDriveLock(const std::string& root, LockWait wait);

// The environment entry that tells a started program where its lock is:
// "TALVO_DRIVE_LOCK_FD=3".
std::string handedDownLockEntry();

// To be called in a child between fork and exec, after its standard
// handles are in place: makes the lock descriptor fd (above 2, as
// takeDriveLock keeps it) the inheritable kHandedDownLockNumber. Only
// async-signal-safe calls. False when it cannot (the errno of dup2).
bool handDownDriveLock(int fd);

// What the caller handed down in TALVO_DRIVE_LOCK_FD: nothing (unset), the
// descriptor it names (taken over: close-on-exec, so that the programs the
// run starts do not inherit it), or why the value is refused.
struct HandedDownLock {
  UniqueFd descriptor;
  int number = -1;      // as the variable gave it
  std::string refusal;  // one line, without its line end
};

// Reads TALVO_DRIVE_LOCK_FD from the first entry of the environment that
// names it exactly. Its value must be the decimal number, above 2, of an
// open descriptor; any other form (a blank, a sign, empty) and a number
// that is not open are refused. To be called before the process opens
// anything of its own, so that the number still names what the caller
// handed down.
HandedDownLock takeHandedDownLock(std::span<const std::string> environment);

// The drive held for a run, or why it could not be held.
struct RunHold {
  UniqueFd lock;        // holds the drive for as long as it lives
  std::string refusal;  // one line, without its line end, when nothing is held

  explicit operator bool() const { return static_cast<bool>(lock); }
};

// Holds the drive whose root is the host directory given, for a run: the
// lock of takeDriveLock, waiting, showing nothing, while another holds it.
// With a descriptor handed down, the lock is taken on it instead, so that
// the caller holding it is not waited for; it must be of that very
// directory (the same device and inode). A refused handed-down value, a
// descriptor of anything else, a root that cannot be opened and a flock
// that fails all hold nothing and say why: a run never goes on without the
// hold, and never waits for a lock that its own caller holds.
RunHold holdDrive(const std::string& root, HandedDownLock handed);

}  // namespace talvo::posix
