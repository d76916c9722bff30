// A Talvo program for the platform tests. Its command tail says what to do:
//   state DIR on|off   change to DIR, set Ctrl-Break checking, end
//   display SCENE      draw a scene on the display, end
//   keys N             read N keys and write their codes to PROBE_OUT/keys
//   flush              read a key, discard type-ahead, say "flushed", read another; the same file
//   con                write "via CON" to the console device
//   run                write coloured cells, then start a host program that prints "X"
//   exit N             end with code N
// With PROBE_OUT naming a host directory, it first writes there what it was
// given: "argv" (the arguments, each closed by a NUL), "cwd" (the host
// working directory), "env" (the DOS environment, each entry closed by a
// NUL), "dos" (the DOS current directory, "|", the break setting) and
// "facts" (the command tail, the version, the program's paragraphs; a line each).
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

namespace {

using talvo::platform::Cell;
using talvo::platform::Display;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void report(const char* directory, int argc, char** argv, talvo::platform::Host& host) {
  std::string arguments;
  for (int i = 0; i < argc; ++i) arguments.append(argv[i]).push_back('\0');
  writeFile(std::string(directory) + "/argv", arguments);
  char here[4096] = {};
  writeFile(std::string(directory) + "/cwd", ::getcwd(here, sizeof here) ? here : "");
  std::string environment;
  for (const auto& entry : host.dos->environment()) environment.append(entry).push_back('\0');
  writeFile(std::string(directory) + "/env", environment);
  auto version = host.dos->version();
  writeFile(std::string(directory) + "/facts", host.dos->commandTail() + "\n" + std::to_string(version.major) + "." +
                                                   std::to_string(version.minor) + "\n" +
                                                   std::to_string(host.dos->programParagraphs()) + "\n");
  auto current = host.dos->currentDirectory();
  writeFile(std::string(directory) + "/dos",
            (current ? *current : "?") + "|" + (host.dos->breakChecking() ? "on" : "off"));
}

std::vector<Cell> cells(std::string_view text, std::uint8_t attribute) {
  std::vector<Cell> result;
  for (char c : text) result.push_back(Cell{static_cast<std::uint8_t>(c), attribute});
  return result;
}

// Scenes whose result a test reads back from the terminal.
void drawScene(std::string_view scene, Display& display, const char* out) {
  if (scene == "cells") {
    display.clearRows(1, display.rows(), 0x07);
    display.writeCells(2, 3, cells("Hi", 0x1E));
    display.writeCells(3, 1, cells(std::string_view("\x01\xDB\x00\x7F", 4), 0x84));
    display.writeCells(4, 78, cells("WRAPS", 0x0A));
    display.setCursor({5, 7});
  } else if (scene == "scroll") {
    display.clearRows(1, display.rows(), 0x07);
    for (int row = 1; row <= display.rows(); ++row) display.writeCells(row, 1, cells("R" + std::to_string(row), 0x07));
    display.scrollUp(1, display.rows() - 1, 0x20);
    display.setCursor({24, 1});
  } else if (scene == "clear") {
    display.clearRows(1, display.rows(), 0x07);
    display.writeCells(1, 1, cells("keep", 0x07));
    display.writeCells(2, 1, cells("gone", 0x07));
    display.clearRows(2, 3, 0x4F);
    display.setCursorVisible(false);
    display.setCursor({1, 1});
  } else if (scene == "report") {
    // Text written behind the display's back moves the terminal's cursor,
    // not the display's.
    display.setCursor({4, 7});
    static constexpr char kText[] = "\x1b[10;20Habc";
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
    auto where = display.readCursor();
    if (out) writeFile(std::string(out) + "/cursor", std::to_string(where.row) + "," + std::to_string(where.column));
  } else if (scene == "mode") {
    display.setMode(talvo::platform::VideoMode::Text80Colour, 80, 25);
    display.writeCells(1, 1, cells("after", 0x07));
    display.setCursorShape(talvo::platform::kUnderlineCursor);
    display.setCursorShape({0, 7});
    display.resetPalette();
    display.bell();
  } else if (scene == "size") {
    if (out)
      writeFile(std::string(out) + "/size", std::to_string(static_cast<int>(display.mode())) + " " +
                                                std::to_string(display.columns()) + "x" +
                                                std::to_string(display.rows()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto host = talvo::platform::makeHost(argc, argv);
  if (!host.dos) return 1;
  const char* out = std::getenv("PROBE_OUT");
  if (out) report(out, argc, argv, host);

  std::string_view tail = argc > 1 ? argv[1] : "";
  std::string_view word = tail.substr(0, tail.find(' '));
  std::string_view rest = word.size() < tail.size() ? tail.substr(word.size() + 1) : std::string_view();
  int code = 0;
  if (word == "state") {
    std::string_view directory = rest.substr(0, rest.find(' '));
    if (!host.dos->changeDirectory(directory)) code = 1;
    host.dos->setBreakChecking(rest.substr(directory.size()) == " on");
  } else if (word == "display") {
    drawScene(rest, *host.display, out);
  } else if (word == "keys" || word == "flush") {
    std::string keys;
    int count = word == "flush" ? 2 : std::atoi(std::string(rest).c_str());
    for (int i = 0; i < count; ++i) {
      if (word == "flush" && i == 1) {
        host.dos->flushKeyboard();
        static constexpr char kFlushed[] = "flushed";
        [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, kFlushed, sizeof kFlushed - 1);
      }
      keys += std::to_string(host.dos->readKey()) + " ";
    }
    if (out) writeFile(std::string(out) + "/keys", keys);
  } else if (word == "con") {
    // The console device is the terminal, whatever standard output is.
    auto console = host.dos->open("SUB\\CON.TXT", talvo::platform::OpenAccess::Write);
    if (!console) return 3;
    (void)host.dos->write(*console, std::string_view("via CON"));
    (void)host.dos->close(*console);
  } else if (word == "run") {
    host.display->writeCells(1, 1, cells("blue", 0x1E));
    host.display->setCursor({2, 1});
    const std::vector<std::string> arguments = {"-c", "printf X"};
    if (!host.dos->executeHost("/bin/sh", arguments, host.dos->environment(), std::nullopt)) code = 1;
  } else if (word == "exit") {
    code = std::atoi(std::string(rest).c_str());
  }
  host.dos->exitProcess(code);
}
