// The system-wide DOS state (drive root, current directory, Ctrl-Break
// checking) that a started program receives and hands back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo::platform {

// The system-wide DOS state that a started Talvo program shares with the one
// that started it: it goes to the program and comes back when it ends.
struct SharedDosState {
  std::string root;              // host directory of drive C:, the same for the whole system
  std::string currentDirectory;  // DOS form, "" at the root
  bool breakChecking = false;
};

// The environment variable that carries the number of the inherited
// descriptor holding the state. It never shows in a program's environment.
inline constexpr std::string_view kStateVariable = "TALVO_DOS_STATE";

// A descriptor holding the state for one program start (close-on-exec; the
// start keeps it open for that one program). -1 when none can be made.
int makeStateHandover(const SharedDosState& state);
// What the started program handed back through the descriptor, if it did.
std::optional<SharedDosState> stateHandedBack(int fd);

// The state handed over by the starting program: the descriptor named by the
// variable's value, when it holds a handover. The descriptor becomes close-on-exec.
std::optional<SharedDosState> stateHandedOver(std::string_view variableValue, int& fd);
// Hands the state back to the starting program.
void handStateBack(int fd, const SharedDosState& state);

}  // namespace talvo::platform
