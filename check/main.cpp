// talvo UPLOAD: sets up the host and runs the check over the named upload;
// a name holding a CR is refused before the run starts.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>

#include "check/check_run.h"
#include "platform/host/host.h"
#include "services/fatal.h"
#include "services/run_state.h"

namespace {

// A DOS command tail ends at its first CR, so an argument holding one would
// be checked under the name in front of it: another file's.
bool holdsCarriageReturn(std::span<char*> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return std::string_view(argument).find('\r') != std::string_view::npos;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (holdsCarriageReturn(std::span(argv, static_cast<std::size_t>(argc)).subspan(1))) {
    std::fputs("talvo: the upload name holds a carriage return, which no DOS command tail can carry\n", stderr);
    return 1;
  }
  auto host = talvo::platform::makeHost(argc, argv);
  // A setting refused at start: the line on standard error says which.
  if (!host.dos) return 1;
  talvo::services::startRun(*host.dos, *host.display);
  talvo::check::checkRun();
}
