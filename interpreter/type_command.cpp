// TYPE: writes a file's text up to its end or its first 0x1A.
#include <array>

#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"

namespace talvo::interpreter {

// TYPE name: the file's text up to its end or its first 0x1A.
int typeCommand(Interpreter& shell, std::string_view tail) {
  auto words = splitParameters(tail);
  if (words.empty()) return shell.fail(messages::kParameterMissing);
  if (words.size() > 1) return shell.fail(messages::kTooManyParameters);
  if (hasWildcards(words[0])) return shell.fail(messages::kFileNotFound);
  platform::Dos& dos = shell.dos();
  auto opened = dos.open(words[0], platform::OpenAccess::Read);
  if (!opened) return shell.fail(messages::kFileNotFound);
  std::array<char, 4096> buffer{};
  for (;;) {
    auto count = dos.read(*opened, buffer);
    if (!count || *count == 0) break;
    std::string_view text(buffer.data(), *count);
    std::size_t mark = text.find('\x1A');
    shell.write(text.substr(0, mark));
    if (mark != std::string_view::npos) break;
  }
  (void)dos.close(*opened);
  return 0;
}

}  // namespace talvo::interpreter
