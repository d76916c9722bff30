#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// What the command line alone decides, before anything is touched: the
// help and the version on standard output with 0, a command line that
// cannot be taken with 64 and a message naming its fault, and a refusal to
// start (a command line that was understood) with 2.
TEST(SpoolCommandLine, HelpVersionAndRefusals) {
  Folder here;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string says;  // in the output
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: talvo-spool check"},
      {{"--help"}, 0, "talvo-spool watch"},
      {{"check", "--help"}, 0, "--drive DIR"},
      {{"watch", "--help"}, 0, "--default-drive DIR"},
      {{"watch", "SPOOL", "--workers", "2", "--help"}, 0, "--talvo-command PROGRAM"},
      {{"--version"}, 0, "talvo-spool 1."},
      {{}, 64, "no command given"},
      {{"inspect", "a.zip"}, 64, "unknown command inspect"},
      {{"--bogus"}, 64, "unknown option --bogus"},
      {{"check", "--bogus", "a.zip"}, 64, "unknown option --bogus"},
      {{"check", "--bogus=1", "a.zip"}, 64, "unknown option --bogus"},
      {{"check", "-x", "a.zip"}, 64, "unknown option -x"},
      {{"check", "--json"}, 64, "--json needs a value"},
      {{"check", "--help=yes"}, 64, "--help takes no value"},
      {{"check", "a.zip"}, 2, "no COMMAND.COM"},
      {{"check"}, 64, "no upload given"},
      {{"check", "--workers", "4", "a.zip"}, 64, "--workers is an option of watch and work, not of check"},
      {{"check", "--default-drive=/srv", "a.zip"}, 64, "--default-drive is an option of watch and work, not of check"},
      {{"watch", "SPOOL", "--drive", "/srv"}, 64, "--drive is an option of check, not of watch"},
      {{"watch", "SPOOL", "--workers", "0"}, 64, "--workers needs a number from 1 to 64"},
      {{"watch", "SPOOL", "--workers=x"}, 64, "--workers needs a number from 1 to 64"},
      {{"watch"}, 64, "exactly one spool folder"},
      // The broker's options, and the mode of a checking host.
      {{"--help"}, 0, "talvo-spool work [--broker URL]"},
      {{"work", "--help"}, 0, "--broker-ca FILE"},
      {{"check", "--help"}, 0, "--frontend ID"},
      {{"check", "--metrics", "m.prom", "a.zip"}, 64, "--metrics is an option of watch and work, not of check"},
      {{"work", "--frontend", "fe", "--broker", "amqp://u:p@h/"},
       64,
       "--frontend is an option of check and watch, not of work"},
      {{"work", "--drive", "/srv"}, 64, "--drive is an option of check, not of work"},
      {{"work"}, 64, "work needs --broker URL"},
      {{"work", "--broker", "amqp://u:p@h/", "extra"}, 64, "work takes no operands"},
      {{"work", "--broker"}, 64, "--broker needs a value"},
      // A URL that cannot name a broker is a refused start, as a missing
      // drive is.
      {{"check", "--broker=http://h/", "a.zip"}, 2, "must begin with amqp:// or amqps://"},
      {{"watch", "a", "b"}, 64, "exactly one spool folder"},
      // Both spellings of a value reach the option: the missing folder is
      // named as given.
      {{"check", "--drive=" + (here / "none=x").string(), "a.zip"}, 2, "no drive " + (here / "none=x").string()},
      {{"check", "--drive", (here / "none").string(), "a.zip"}, 2, "no drive " + (here / "none").string()},
      {{"watch", (here / "no-spool").string(), "--state=" + (here / "state").string()}, 2, "no spool folder"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += " " + a;
    SCOPED_TRACE(shown);
    Ended ended = spool(c.arguments, here.path());
    EXPECT_EQ(ended.status, c.status) << ended.output;
    EXPECT_TRUE(drivetest::contains(ended.output, c.says)) << ended.output;
    if (c.status == 64) {
      EXPECT_TRUE(drivetest::contains(ended.output, "usage: talvo-spool")) << ended.output;
    }
  }
  EXPECT_TRUE(here.names().empty());
}

// Help and version go to standard output, so that they can be piped; a
// usage error goes to standard error alone.
TEST(SpoolCommandLine, HelpOnStandardOutputErrorsOnStandardError) {
  Folder here;
  for (const auto& [arguments, toOutput] : std::vector<std::pair<std::string, bool>>{
           {"--help", true}, {"watch --help", true}, {"--version", true}, {"check --workers 2 a.zip", false}}) {
    SCOPED_TRACE(arguments);
    Ended ended = drivetest::runProgram({"/bin/sh", "-c", std::string(kSpool) + " " + arguments + " 2>/dev/null"},
                                        spoolEnvironment(), here.path());
    EXPECT_EQ(!ended.output.empty(), toOutput) << ended.output;
  }
}

}  // namespace
}  // namespace talvo::spooltest
