#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/temp_drive.h"

namespace talvo::testkit {

struct Finished {
  std::string output;
  int exitCode = -1;
};

// Runs a program on the drive (its root the working directory) with one
// argument, the tail (none when it is empty), the input on standard input,
// and standard output captured. PATH holds the helper programs first. A
// drive without a ruleset file gets the default one, widened to the helpers.
inline Finished runOnDrive(const TempDrive& drive, std::string_view tail, std::string_view input = {},
                           std::vector<std::string> environment = {}, std::string program = TALVO_COMMAND) {
  // The host programs run confined as the default drive's ruleset says, and
  // may run the helper programs as well.
  if (!drive.exists("confine.lst")) {
    std::ifstream rules(TALVO_DEFAULT_RULES, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
    // The helpers and scripts stand in for the drive's tools and write
    // where they please in it, as a drive's ruleset may allow.
    drive.write("confine.lst", text + "read " + TALVO_HELPER_DIR + "\nwrite drive\n");
  }
  environment.push_back("TALVO_ROOT=" + drive.root().string());
  environment.push_back(std::string("PATH=") + TALVO_HELPER_DIR + ":/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argument(tail);
  std::vector<char*> argv{program.data()};
  if (!argument.empty()) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    if (chdir(drive.root().c_str()) != 0) _exit(120);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(121);
  }
  close(in[0]);
  close(out[1]);
  for (std::string_view rest = input; !rest.empty();) {
    ssize_t written = ::write(in[1], rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  close(in[1]);
  Finished finished;
  char buffer[4096];
  for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
    finished.output.append(buffer, static_cast<std::size_t>(count));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

// Runs "/C line" with the interpreter.
inline Finished runLine(const TempDrive& drive, std::string_view line, std::string_view input = {},
                        std::vector<std::string> environment = {}) {
  return runOnDrive(drive, "/C " + std::string(line), input, std::move(environment));
}

}  // namespace talvo::testkit
