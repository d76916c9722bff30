// substitute: one pass over the text; what a reference brings in is never
// looked at again.
#include "interpreter/substitution.h"

#include "interpreter/command_line.h"
#include "platform/files/dos_names.h"
#include "platform/host/environment.h"

namespace talvo::interpreter {

std::string substitute(std::string_view text, const Substitutions& with) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '%') {
      result += c;
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i + 1);
    // On a command line a "%" that does not start the FOR variable is copied alone, and the scan
    // goes on with the very next character.
    if (!with.batch) {
      if (with.forBinding && !rest.empty() && rest[0] == with.forBinding->variable) {
        result += with.forBinding->value;
        i += 2;
      } else {
        result += c;
        ++i;
      }
      continue;
    }
    // This test must come before the one for "%%", or "%%f" would end as the text "%f" instead of
    // the item.
    if (rest.size() >= 2 && rest[0] == '%' && with.forBinding && rest[1] == with.forBinding->variable) {
      result += with.forBinding->value;
      i += 3;
    } else if (!rest.empty() && rest[0] == '%') {
      result += '%';
      i += 2;
    } else if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      std::size_t index = static_cast<std::size_t>(rest[0] - '0');
      // A parameter that was not given leaves nothing in its place.
      if (index < with.parameters.size()) result += with.parameters[index];
      i += 2;
    } else if (std::size_t close = rest.find('%'); close != std::string_view::npos && close > 0) {
      // An unknown variable also leaves nothing.
      if (auto value = platform::variableValue(with.environment, rest.substr(0, close), platform::NameCase::Ignored))
        result += *value;
      // `close` counts from after the first "%", so both signs are added: for "%PATH%" it is 4 and
      // the scan moves on by 6.
      i += close + 2;
    } else {
      ++i;  // a lone "%" is dropped
    }
  }
  return result;
}

}  // namespace talvo::interpreter
