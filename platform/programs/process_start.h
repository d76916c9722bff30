// One start of a host program without a shell: the request, and the start
// that waits for it and gives its exit status.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace talvo::platform {

class ProgramConfinement;
class WarmInterpreter;

// One start of a host program, without any shell.
struct StartRequest {
  std::string program;                   // the host path given to execve
  std::vector<std::string> arguments;    // argv, argv[0] included
  std::vector<std::string> environment;  // "NAME=value" entries
  std::string workingDirectory;
  int inheritedFd = -1;  // a descriptor the program keeps across the start
  // A pseudo-terminal's program side (-1: none): it becomes the program's
  // controlling terminal, in a session of its own, and each standard handle
  // marked in onTerminal. While the program runs, whileRunning is called
  // with it and a descriptor that becomes readable when it has ended (-1
  // when the system gives none); it returns once the program has ended.
  int terminalFd = -1;
  std::array<bool, 3> onTerminal{};
  std::function<void(pid_t program, int ended)> whileRunning;
  std::optional<std::chrono::milliseconds> timeLimit;  // see Dos::executeHost
  const ProgramConfinement* confinement = nullptr;     // entered by the program before execve, when given
  // The server that runs the program as a fresh child of its own, when the
  // program is the interpreter it serves; started as usual when none, or
  // when the server cannot take the start.
  WarmInterpreter* warm = nullptr;
};

// The status that a program stopped at its time limit gives, as timeout(1) does.
inline constexpr int kTimedOutStatus = 124;

// Starts the program, waits for it and gives its exit status (a signal n
// gives 128 + n; a time limit reached gives kTimedOutStatus). The program gets the default dispositions of the signals
// this process ignores. Errors: FileNotFound, PathNotFound (the working
// directory), TooManyOpenFiles, AccessDenied (also a confinement that cannot
// be entered), NotEnoughMemory, BadFormat.
Result<int> startAndWait(const StartRequest& request);

}  // namespace talvo::platform
