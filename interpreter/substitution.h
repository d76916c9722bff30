// The "%" references of a line: batch parameters, %%, environment variables
// and the FOR variable.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvo::interpreter {

// A FOR variable and the item it stands for in one round of the loop.
struct ForBinding {
  char variable;
  std::string_view value;
};

// What a "%" may stand for. In a batch file: %0 to %9 (parameters[0] is %0,
// after any SHIFT), %% for "%", %NAME% from the environment, and %%v for the
// FOR variable. On a command line only the FOR variable, written %v, is
// replaced; everything else stays as written.
struct Substitutions {
  bool batch = false;
  std::span<const std::string> parameters{};
  std::span<const std::string> environment{};  // "NAME=value" entries
  std::optional<ForBinding> forBinding{};
};

// Replaces the "%" references in one pass: the text that a reference brings
// in is copied as it is and never looked at again. In a batch file a "%"
// without its closing "%" is dropped, as DOS drops it.
std::string substitute(std::string_view text, const Substitutions& with);

}  // namespace talvo::interpreter
