// Starts the program named by its first argument through DOS's load and
// execute, with "/C " and the rest as its command tail, then prints the
// current directory and the Ctrl-Break setting that it finds afterwards.
#include <cstdio>
#include <string>

#include "platform/host/host.h"

int main(int argc, char** argv) {
  talvo::platform::Host host = talvo::platform::makeHost(argc, argv);
  if (!host.dos) return 1;
  talvo::platform::Dos& dos = *host.dos;
  std::string tail = dos.commandTail();
  tail = tail.substr(0, tail.find('\r'));
  std::size_t blank = tail.find(' ');
  std::string program = tail.substr(0, blank);
  std::string characters = "/C " + (blank == std::string::npos ? std::string() : tail.substr(blank + 1));
  std::string dosTail = std::string(1, static_cast<char>(characters.size())) + characters + "\r";
  // Room for the program, as a DOS program makes it before a start.
  (void)dos.resizeProgramBlock(0x1000);
  auto environment = dos.environment();
  auto code = dos.execute(program, dosTail, environment);
  auto current = dos.currentDirectory();
  std::printf("code=%d dir=[%s] break=%s\n", code ? *code : -static_cast<int>(code.error()),
              current ? current->c_str() : "?", dos.breakChecking() ? "on" : "off");
  std::fflush(stdout);
  dos.exitProcess(0);
}
