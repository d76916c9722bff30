/*
 * Checks how a variable is looked up in a list of NAME=value strings, by running names and case
 * rules against one shared list.
 */
#include "platform/host/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvo::platform {
namespace {

TEST(Environment, LookupTakesTheFirstEntryOfTheNameUnderItsCaseRule) {
  const std::vector<std::string> environment = {"Path=dos", "PATH=host", "EMPTY=", "A=B=C", "NOEQUALS", "PATH=later"};
  struct Case {
    std::string name;
    NameCase rule;
    std::optional<std::string> value;
  };
  // The name ends at the first equals sign, so A gives "B=C" and A=B finds nothing. "EMPTY=" has
  // an empty value, which is not the same as none.
  const std::vector<Case> cases = {
      {"PATH", NameCase::Exact, "host"}, {"PATH", NameCase::Ignored, "dos"}, {"path", NameCase::Exact, {}},
      {"EMPTY", NameCase::Exact, ""},    {"A", NameCase::Exact, "B=C"},      {"A=B", NameCase::Exact, {}},
      {"NOEQUALS", NameCase::Exact, {}}, {"PAT", NameCase::Ignored, {}},     {"", NameCase::Exact, {}}};
  for (const Case& c : cases) {
    auto value = variableValue(environment, c.name, c.rule);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.name;
  }
}

}  // namespace
}  // namespace talvo::platform
