// The DOS stand-in on this POSIX host: its settings and the factory for the
// one drive C: on a host directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/programs/confinement.h"
#include "platform/screen/terminal.h"

namespace talvo::platform {

struct PosixDosSettings {
  std::string root;                      // host directory of drive C:
  std::string tail;                      // the command tail's characters, without the CR
  std::vector<std::string> environment;  // "NAME=value" entries
  DosVersion version{5, 0};
  std::uint32_t memoryParagraphs = 0xA000;  // 640 KiB
  std::string currentDirectory;             // DOS form, "" for the root
  bool breakChecking = false;
  // The descriptor through which the starting Talvo program handed the state
  // over, and through which exitProcess hands it back; -1 when there is none.
  int stateHandoverFd = -1;
  // The terminal that the display is shown on, when there is one: the
  // keyboard reads it, writes to it are drawn on the display, and programs
  // started get a screen of their own drawn into the display.
  std::shared_ptr<Terminal> terminal;
  // The confinement of the host programs that executeHost starts; none for a
  // program that starts no host programs.
  std::shared_ptr<HostConfinement> hostConfinement;
  // Whether execute runs the interpreter, when the program carries its
  // mark, in fresh children of one server started at its first start.
  bool warmInterpreter = false;
};

// DOS on this POSIX host: one drive C: whose root is a host directory.
// Names match host entries without regard to case and to trailing blanks and
// dots, as DOS reads a name; a name that two host entries match is refused
// with AccessDenied by every operation (findFiles lists both for a wildcard
// pattern), and new entries are made in lower case without such an ending.
// Nothing climbs above the root. A link that leads out of the drive, or
// nowhere, is never followed: every operation that names it, or a path
// through it, fails with AccessDenied, and findFiles does not list it. The
// one exception is execute, which runs such a link when it leads to a host
// program (the interpreter is one). NUL and CON, with any extension, in any
// directory, are the null device and the terminal. The read-only attribute
// is the owner-write bit, honoured by the platform itself. Handles are host
// descriptors (close-on-exec except the standard three).
class PosixDos;
std::unique_ptr<Dos> makePosixDos(PosixDosSettings settings);

}  // namespace talvo::platform
