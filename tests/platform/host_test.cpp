/*
 * Starts the probe program through executeHost and checks what its host object makes of the
 * arguments, environment and directory it is given. The probe gets two host directories: drive as
 * its TALVO_ROOT and outside for its reports. It writes those reports before it acts on its
 * command, so they can be read once executeHost has returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/drive_fixture.h"

namespace talvo::platform {
namespace {

// The host as a started program builds it from its arguments and environment,
// seen through the probe.
class HostStart : public DriveTest {
 protected:
  // Returns the probe's facts: command tail, version and paragraphs, a line each. The probe has to
  // end with 0, so callers pass an exit command.
  std::string startProbe(std::vector<std::string> arguments, std::vector<std::string> extra = {},
                         std::string_view directory = "") {
    std::vector<std::string> environment = {"PROBE_OUT=" + outside.root().string(),
                                            "TALVO_ROOT=" + drive.root().string()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    PosixDosSettings settings;
    settings.root = drive.root().string();
    auto dos = makePosixDos(settings);
    if (!directory.empty()) {
      EXPECT_TRUE(dos->changeDirectory(directory).ok());
    }
    EXPECT_EQ(*dos->executeHost(TALVO_PLATFORM_PROBE, arguments, environment, std::nullopt), 0);
    return outside.read("facts");
  }
};

TEST_F(HostStart, CommandTailJoinsTheArgumentsAndKeeps127Characters) {
  // The probe acts on its first argument alone, here a bare exit, which ends with 0; the tail
  // still holds all three.
  EXPECT_EQ(startProbe({"exit", "0", " two  blanks"}), "exit 0  two  blanks\r\n5.0\n40960\n");
  std::string longName(200, 'n');
  // "exit 0" and the joining blank take 7 characters, so 120 of the 200 n's remain.
  std::string facts = startProbe({"exit 0", longName});
  EXPECT_EQ(facts.substr(0, facts.find('\r')), ("exit 0 " + longName).substr(0, 127));
}

TEST_F(HostStart, VersionAndMemoryComeFromTheEnvironment) {
  struct Case {
    std::string version, memory, facts;
  };
  // Memory is given in KB and reported in paragraphs of 16 bytes, 64 to the KB: 256 gives 16384.
  // Empty values give the defaults, 5.0 and 640 KB.
  const Case cases[] = {
      {"2.10", "256", "2.10\n16384\n"},         {"3.30", "640", "3.30\n40960\n"}, {"2.00", "64", "2.0\n4096\n"},
      {"10.00", "1048576", "10.0\n67108864\n"}, {"", "", "5.0\n40960\n"},
  };
  for (const auto& c : cases) {
    std::string facts = startProbe({"exit 0"}, {"TALVO_DOS_VERSION=" + c.version, "TALVO_DOS_MEMORY=" + c.memory});
    EXPECT_EQ(facts.substr(facts.find('\n') + 1), c.facts) << c.version << " " << c.memory;
  }
}

TEST_F(HostStart, InitialDirectoryIsTheHostOneWhenInsideTheDrive) {
  drive.write("Sub/Inner/x", "");
  startProbe({"exit 0"}, {}, "SUB\\INNER");
  EXPECT_EQ(outside.read("dos"), "SUB\\INNER|off");
  EXPECT_EQ(outside.read("cwd"), drive.path("Sub/Inner").string());
}

TEST_F(HostStart, InitialDirectoryIsTheRootWhenOutside) {
  std::vector<std::string> environment = {"PROBE_OUT=" + outside.root().string(),
                                          "TALVO_ROOT=" + drive.root().string()};
  PosixDosSettings settings;
  // This side's drive is outside, while the probe's TALVO_ROOT names drive.
  settings.root = outside.root().string();
  auto elsewhere = makePosixDos(settings);
  EXPECT_EQ(
      *elsewhere->executeHost(TALVO_PLATFORM_PROBE, std::vector<std::string>{"exit 0"}, environment, std::nullopt), 0);
  EXPECT_EQ(outside.read("dos"), "|off");
  EXPECT_EQ(outside.read("cwd"), drive.root().string());
}

TEST_F(HostStart, AHandoverVariableThatIsNoHandoverIsIgnoredAndHidden) {
  startProbe({"exit 0"}, {"TALVO_DOS_STATE=0", "OTHER=1"});
  std::string environment = outside.read("env");
  EXPECT_EQ(environment.find("TALVO_DOS_STATE"), std::string::npos);
  // OTHER proves that the report isn't simply empty.
  EXPECT_NE(environment.find("OTHER=1"), std::string::npos);
  EXPECT_EQ(outside.read("dos"), "|off");
}

}  // namespace
}  // namespace talvo::platform
