// ECHO: writes its text, blanks included, or sets or tells the echo state.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {

// The tail starts with the character that ended the word ECHO. That one
// character goes; everything after it is the text, blanks included, so that
// "echo Y >f" writes "Y " and "echo. >>f" writes " " (each with CR LF), as
// DOS writes them. "ECHO." alone writes an empty line; ECHO alone, or with
// nothing but delimiters, tells the state.
int echoCommand(Interpreter& shell, std::string_view tail) {
  if (!tail.empty() && tail[0] == '.') {
    shell.writeLine(tail.substr(1));
    return 0;
  }
  std::string_view text = tail.empty() ? tail : tail.substr(1);
  std::string_view word = skipDelimiters(text);
  while (!word.empty() && isDelimiter(word.back())) word.remove_suffix(1);
  if (word.empty()) {
    shell.writeLine(shell.echo() ? "ECHO is on" : "ECHO is off");
  } else if (platform::equalNoCase(word, "ON")) {
    shell.setEcho(true);
  } else if (platform::equalNoCase(word, "OFF")) {
    shell.setEcho(false);
  } else {
    shell.writeLine(text);
  }
  return 0;
}

}  // namespace talvo::interpreter
