#include "interpreter/interpreter.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  talvo::platform::Host host = talvo::platform::makeHost(argc, argv);
  talvo::platform::Dos& dos = *host.dos;
  int level = talvo::interpreter::Interpreter(dos).runTail(dos.commandTail());
  dos.exitProcess(level);
}
