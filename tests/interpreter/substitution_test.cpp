/*
 * Checks substitute, which replaces parameters, environment names and the FOR variable in a single
 * pass over a line. The first member of Substitutions separates batch text from a command line,
 * where only the FOR variable is replaced.
 */
#include "interpreter/substitution.h"

#include <gtest/gtest.h>

namespace talvo::interpreter {
namespace {

TEST(Substitution, ReplacesBatchReferencesOnce) {
  // Entry 0 is the batch file's own name, so %1 is FOO.ZIP; %9 lies past the end and gives
  // nothing.
  const std::vector<std::string> parameters{"T.BAT", "FOO.ZIP", "%PATH%", "%%", "%1"};
  const std::vector<std::string> environment{"PATH=C:\\BIN", "Mixed=yes", "EVIL=%1>x|y"};
  Substitutions with{true, parameters, environment};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"unzip -t %1", "unzip -t FOO.ZIP"},
      {"%0 %9.", "T.BAT ."},
      {"100%%", "100%"},
      {"%path%;%MIXED%", "C:\\BIN;yes"},
      {"[%NOSUCH%]", "[]"},
      {"50% off", "50 off"},  // a lone "%" goes
      {"%", ""},
      // What a reference brings in is not looked at again.
      {"echo %2 %3 %4", "echo %PATH% %% %1"},
      {"echo %EVIL%", "echo %1>x|y"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(substitute(text, with), expected) << text;
}

TEST(Substitution, ForVariableInBatchAndOnCommandLine) {
  const std::vector<std::string> parameters{"T.BAT", "one"};
  Substitutions batch{true, parameters, {}, ForBinding{'f', "A.TXT"}};
  // "%%%%f" is "%" and then the variable, as DOS reads it.
  EXPECT_EQ(substitute("echo %%f %1 %%g %%%%f", batch), "echo A.TXT one %g %A.TXT");
  // Outside a batch file "%%" is not reduced, so "%%f" keeps its first percent sign and becomes
  // "%" followed by the value "%1".
  Substitutions line{false, {}, {}, ForBinding{'f', "%1"}};
  EXPECT_EQ(substitute("echo %f %1 %PATH% %%f", line), "echo %1 %1 %PATH% %%1");
  EXPECT_EQ(substitute("echo %1 %PATH%", Substitutions{}), "echo %1 %PATH%");
}

}  // namespace
}  // namespace talvo::interpreter
