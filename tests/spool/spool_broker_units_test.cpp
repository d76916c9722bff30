/*
 * Fills in both service templates, has the host's systemd-analyze judge the results, then looks
 * for one setting in the example broker configuration.
 */
#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// The front-end's and the worker's units, with the built talvo-spool as
// their program, are accepted by systemd-analyze; the worker's names the
// broker's consumer timeout that its example configuration sets.
TEST(SpoolBrokerUnits, SystemdAcceptsTheFrontendAndWorkerUnits) {
  auto analyze = drivetest::hostProgram("systemd-analyze");
  // The skip leaves the test here, so the configuration check at the end does not run either.
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the units are not verified";
  Folder units, man;
  // man looks for pages in section folders below MANPATH, hence man1.
  fs::create_directories(man / "man1");
  fs::copy_file(fs::path(TALVO_SOURCE_DIR) / "man/talvo-spool.1", man / "man1/talvo-spool.1");
  for (const char* name : {"talvo-spool-frontend", "talvo-spool-worker"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fs::path(TALVO_SOURCE_DIR) / "spool" / (std::string(name) + ".service.in"));
    std::string unit((std::istreambuf_iterator<char>(in)), {});
    // Must come before verify, which also checks that the unit's program exists and is executable.
    unit = std::regex_replace(unit, std::regex("@BINDIR@"), std::string(TALVO_BINARY_DIR));
    units.write(std::string(name) + ".service", unit);
    EXPECT_TRUE(drivetest::contains(unit, "TALVO_BROKER_PASSWORD_FILE=")) << unit;
    Ended verified =
        drivetest::runProgram({analyze.string(), "verify", (units / (std::string(name) + ".service")).string()},
                              {"MANPATH=" + man.path().string(), "PATH=/usr/bin:/bin"}, units.path());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // verify can print warnings and still exit with 0, so silence is required too.
    EXPECT_EQ(verified.output, "");
  }
  std::ifstream in(fs::path(TALVO_SOURCE_DIR) / "spool/rabbitmq.conf.example");
  std::string example((std::istreambuf_iterator<char>(in)), {});
  // A plain text match, spacing included; the value is in milliseconds, so 7200000 is two hours.
  EXPECT_TRUE(drivetest::contains(example, "consumer_timeout = 7200000"));
}

}  // namespace
}  // namespace talvo::spooltest
