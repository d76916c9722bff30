// Parses arbitrary bytes as a command line and as batch text, and checks what
// the parser promises: every redirection has a name, the stages' texts hold
// no "<", ">" or "|", and substitution ends whatever the "%" signs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_line.h"
#include "interpreter/names.h"
#include "interpreter/substitution.h"

using namespace talvo::interpreter;  // a fuzz target only

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  CommandLine parsed = parseCommandLine(line);
  if (parsed.commands.empty()) std::abort();
  for (const SimpleCommand& command : parsed.commands) {
    if (command.text.find_first_of("<>|") != std::string::npos) std::abort();
    for (const Redirection& redirection : command.redirections)
      if (redirection.name.empty()) std::abort();
    CommandWord word = splitCommandWord(command.text);
    (void)splitParameters(word.tail);
    (void)splitAtBlanks(word.tail);
  }
  const std::vector<std::string> parameters{"T.BAT", "%1", "%%", "%PATH%"};
  const std::vector<std::string> environment{"PATH=C:\\BIN", "A=%A%"};
  Substitutions batch{true, parameters, environment, ForBinding{'v', "%%v"}};
  (void)substitute(line, batch);
  (void)substitute(line, Substitutions{false, {}, {}, ForBinding{'%', "x"}});
  (void)matchesEveryName(line);
  (void)applyRenamePattern(line, line);
  (void)absoluteName("DIR", line);
  return 0;
}
