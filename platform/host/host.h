// The host of one program: the DOS stand-in, the display and the terminal,
// built from the process's arguments and environment, the drive held.
#pragma once

#include <memory>

#include "platform/dos.h"
#include "platform/screen/display.h"
#include "platform/screen/terminal.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

// The DOS stand-in and the display of this host process.
struct Host {
  std::unique_ptr<Dos> dos;
  std::unique_ptr<Display> display;
  posix::UniqueFd driveHold;  // the drive, held for the whole run
  // The terminal that the display is shown on, shared with the DOS stand-in
  // (none without a terminal).
  std::shared_ptr<Terminal> terminal;
};

// Builds the host for a program started with these arguments: the drive root
// from TALVO_ROOT (else the current directory), the DOS state handed over by
// the starting program if any, the command tail from the arguments, the
// drive held for the run (waiting while another run holds it, see
// posix::holdDrive), and the display on standard output's terminal (or the
// controlling terminal, or in memory when there is none).
// A setting of the stand-in that does not parse (TALVO_DOS_VERSION,
// TALVO_DOS_MEMORY) is refused with one line on standard error naming it
// and the form it takes, and so is a drive that cannot be held (a bad
// TALVO_DRIVE_LOCK_FD, a failing lock, see posix::holdDrive); the host then
// has no DOS and the program does not run.
Host makeHost(int argc, char** argv);

// Whether the host programs that the stand-in starts run confined to what the
// drive's ruleset file allows (TALVO_CONFINE says how strictly).
enum class HostPrograms : bool { Unconfined, Confined };

// The same DOS stand-in without a display, for programs that never draw on the
// screen (the interpreter): no terminal is asked anything at their start.
// nullptr when a setting is refused, as for makeHost.
std::unique_ptr<Dos> makeDos(int argc, char** argv, HostPrograms hostPrograms = HostPrograms::Unconfined);

}  // namespace talvo::platform
