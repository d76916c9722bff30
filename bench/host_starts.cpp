// The cost of one host program start through the platform: starts a
// program (default /bin/true) N times with startAndWait, as the interpreter
// starts a tool, and prints the mean time a start in milliseconds. With
// --confined, each start enters a confinement made by the drive's rules, as
// a tool of a check run does, under the socket filter put on this process
// as the warm interpreter's server puts it on itself; with --fresh as well,
// each start makes its confinement anew, as the first start of each command
// does. With --warm, PROGRAM is an interpreter that
// serves warm starts (talvo-command), started once as a server, and each
// start is a command "/C REM" that it runs in a fresh child, as the check
// run's commands are.
//
//   talvo-host-starts [--confined DRIVE [--fresh] | --warm] [N] [PROGRAM [ARGUMENT...]]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/drive_resolver.h"
#include "platform/programs/confinement.h"
#include "platform/programs/process_start.h"
#include "platform/programs/warm_interpreter.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace talvo::platform;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string drive;
  bool warm = false;
  bool fresh = false;
  if (args.size() >= 2 && args[0] == "--confined") {
    drive = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
    if (!args.empty() && args[0] == "--fresh") {
      fresh = true;
      args.erase(args.begin());
    }
  } else if (!args.empty() && args[0] == "--warm") {
    warm = true;
    args.erase(args.begin());
  }
  int count = args.empty() ? 400 : std::atoi(std::string(args[0]).c_str());
  std::string program = args.size() >= 2 ? std::string(args[1]) : "/bin/true";
  std::vector<std::string> programArguments;
  for (std::size_t i = 2; i < args.size(); ++i) programArguments.emplace_back(args[i]);

  StartRequest request;
  request.program = program;
  request.arguments = {program};
  request.arguments.insert(request.arguments.end(), programArguments.begin(), programArguments.end());
  for (char** entry = environ; *entry; ++entry) request.environment.emplace_back(*entry);
  request.workingDirectory = "/";
  std::unique_ptr<HostConfinement> confinement;
  std::unique_ptr<DriveResolver> resolver;
  if (!drive.empty()) {
    prepareSocketFilter();
    if (!applySocketFilterToThisProcess()) return 2;
    confinement = loadHostConfinement(drive, std::nullopt);
    resolver = std::make_unique<DriveResolver>(drive);
    request.workingDirectory = drive;
  }
  std::unique_ptr<WarmInterpreter> server;
  if (warm) {
    request.arguments = {program, "/C", "REM"};
    struct stat image {};
    if (::stat(program.c_str(), &image) != 0) return 2;
    server = WarmInterpreter::start(program, request.environment, image);
    if (!server) return 2;
    request.warm = server.get();
  }
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::optional<ProgramConfinement> confined;
    if (confinement) {
      if (fresh) confinement = loadHostConfinement(drive, std::nullopt);
      confined = confinement->confine(program, programArguments, *resolver);
      if (!confined) return 2;
      request.confinement = &*confined;
    }
    auto status = startAndWait(request);
    if (!status || (*status != 0 && programArguments.empty())) {
      std::fprintf(stderr, "start %d failed\n", i);
      return 1;
    }
  }
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
  std::printf("%.3f ms a start (%d starts of %s%s)\n", spent.count() / count, count, program.c_str(),
              warm            ? ", warm"
              : drive.empty() ? ""
              : fresh         ? ", confined anew each start"
                              : ", confined");
  return 0;
}
