/*
 * Checks parseIf, which takes what follows the word IF and gives the test, its negation, its
 * operands and the remaining command, or nothing when a part is missing. Three builders spell out
 * the expected IfCondition for the three kinds of test, and one table pairs tails with results.
 */
#include "interpreter/if_condition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvo::interpreter {
namespace {

struct IfCase {
  std::string tail;
  std::optional<IfCondition> parsed;
};

IfCondition exist(bool negate, std::string_view name, std::string_view command) {
  return IfCondition{negate, IfTest::Exist, name, 0, {}, {}, command};
}
IfCondition errorlevel(bool negate, int level, std::string_view command) {
  return IfCondition{negate, IfTest::Errorlevel, {}, level, {}, {}, command};
}
IfCondition equal(bool negate, std::string_view first, std::string_view second, std::string_view command) {
  return IfCondition{negate, IfTest::Equal, {}, 0, first, second, command};
}

TEST(IfCondition, ParsesEachTestAndRefusesWhatIsMissing) {
  // The command keeps the delimiter in front of it: in ",EXIST;X,Y" the comma that ends the name X
  // also starts the command ",Y". Keywords match in upper or lower case, while compared strings
  // stay as written, so x==X gives "x" and "X".
  const std::vector<IfCase> cases = {
      {" EXIST temp.fil goto bad", exist(false, "temp.fil", " goto bad")},
      {" not exist \\90210\\*.* echo empty", exist(true, "\\90210\\*.*", " echo empty")},
      {",EXIST;X,Y", exist(false, "X", ",Y")},
      {" ERRORLEVEL 1 goto fail", errorlevel(false, 1, " goto fail")},
      {" NOT ErrorLevel 255 echo ok", errorlevel(true, 255, " echo ok")},
      {" %1==A echo a", equal(false, "%1", "A", " echo a")},
      {" NOT a == b echo no", equal(true, "a", "b", " echo no")},
      {" x==X echo case", equal(false, "x", "X", " echo case")},
      // A string ends at a delimiter: after "a" comes "=b", not "==".
      {" a=b==c echo x", std::nullopt},
      {" EXIST", std::nullopt},
      {" EXIST name", std::nullopt},
      {" EXIST name   ", std::nullopt},
      {" ERRORLEVEL x echo", std::nullopt},
      {" ERRORLEVEL 1x echo", std::nullopt},
      {" ERRORLEVEL", std::nullopt},
      {" a== echo", std::nullopt},
      {" ==b echo", std::nullopt},
      {" a=b echo", std::nullopt},
      {" a==b", std::nullopt},
      {"", std::nullopt},
  };
  // The message adds no space after IF, since the tails bring their own leading delimiter.
  for (const IfCase& c : cases) EXPECT_EQ(parseIf(c.tail), c.parsed) << "IF" << c.tail;
}

}  // namespace
}  // namespace talvo::interpreter
