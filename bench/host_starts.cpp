// The cost of one host program start through the platform: starts a
// program (default /bin/true) N times with startAndWait, as the interpreter
// starts a tool, and prints the mean time a start in milliseconds. With
// --confined, each start enters a confinement made by the drive's rules, as
// a tool of a check run does. With --warm, PROGRAM is an interpreter that
// serves warm starts (talvo-command), started once as a server, and each
// start is a command "/C REM" that it runs in a fresh child, as the check
// run's commands are.
//
//   talvo-host-starts [--confined DRIVE | --warm] [N] [PROGRAM]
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
  if (args.size() >= 2 && args[0] == "--confined") {
    drive = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0] == "--warm") {
    warm = true;
    args.erase(args.begin());
  }
  int count = args.empty() ? 400 : std::atoi(std::string(args[0]).c_str());
  std::string program = args.size() >= 2 ? std::string(args[1]) : "/bin/true";

  StartRequest request;
  request.program = program;
  request.arguments = {program};
  for (char** entry = environ; *entry; ++entry) request.environment.emplace_back(*entry);
  request.workingDirectory = "/";
  std::unique_ptr<HostConfinement> confinement;
  std::unique_ptr<DriveResolver> resolver;
  if (!drive.empty()) {
    confinement = loadHostConfinement(drive, std::nullopt);
    resolver = std::make_unique<DriveResolver>(drive);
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
      confined = confinement->confine(program, {}, *resolver);
      if (!confined) return 2;
      request.confinement = &*confined;
    }
    auto status = startAndWait(request);
    if (!status || *status != 0) {
      std::fprintf(stderr, "start %d failed\n", i);
      return 1;
    }
  }
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
  std::printf("%.3f ms a start (%d starts of %s%s)\n", spent.count() / count, count, program.c_str(),
              warm            ? ", warm"
              : drive.empty() ? ""
                              : ", confined");
  return 0;
}
