#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

Ended runIn(const std::vector<std::string>& argv, const fs::path& directory, std::vector<std::string> extra = {}) {
  return drivetest::runProgram(argv, testkit::environmentWith(std::move(extra), {"DESTDIR"}), directory);
}

// "cmake --install" lays out the service: the program, its manual page, a
// systemd unit that systemd-analyze accepts and that runs the program
// installed, the account, the folders and the log rotation.
TEST(SpoolInstall, InstallsAServiceThatSystemdAccepts) {
  Folder prefix;
  Ended installed = runIn({CMAKE_PROGRAM, "--install", TALVO_BINARY_DIR, "--prefix", prefix.path().string()}, prefix.path());
  ASSERT_EQ(installed.status, 0) << installed.output;
  for (const char* file : {"bin/talvo-spool", "bin/talvo", "bin/talvo-command", "share/man/man1/talvo-spool.1",
                           "lib/systemd/system/talvo-spool.service", "lib/sysusers.d/talvo-spool.conf",
                           "lib/tmpfiles.d/talvo-spool.conf", "etc/logrotate.d/talvo-spool", "share/talvo/drive/pktest.bat"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  std::string unit = prefix.read("lib/systemd/system/talvo-spool.service");
  EXPECT_TRUE(drivetest::contains(unit, "ExecStart=" + (prefix / "bin/talvo-spool").string() + " watch ")) << unit;
  for (const char* setting : {"ProtectSystem=strict", "ReadWritePaths=", "NoNewPrivileges=yes", "PrivateTmp=yes",
                              "User=talvo-spool"})
    EXPECT_TRUE(drivetest::contains(unit, setting)) << setting;

  auto analyze = drivetest::hostProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the unit is not verified";
  Ended verified = runIn({analyze.string(), "verify", (prefix / "lib/systemd/system/talvo-spool.service").string()},
                         prefix.path(), {"MANPATH=" + (prefix / "share/man").string()});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "");
}

// "cpack -G DEB" makes a package that holds the service and depends on the
// tools the default drive calls.
TEST(SpoolInstall, DebianPackageDependsOnTheTools) {
  auto dpkgDeb = drivetest::hostProgram("dpkg-deb");
  if (dpkgDeb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  Folder packages;
  Ended packed = runIn({CPACK_PROGRAM, "-G", "DEB", "-B", packages.path().string(), "--config",
                        std::string(TALVO_BINARY_DIR) + "/CPackConfig.cmake"},
                       packages.path());
  ASSERT_EQ(packed.status, 0) << packed.output;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(packages.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << packed.output;
  Ended depends = runIn({dpkgDeb.string(), "-f", deb.string(), "Depends"}, packages.path());
  for (const char* tool : {"unzip", "zip", "clamav"})
    EXPECT_TRUE(std::regex_search(depends.output, std::regex(std::string("(^|, )") + tool + "($|[ ,\\n])"))) << depends.output;
  Ended contents = runIn({dpkgDeb.string(), "-c", deb.string()}, packages.path());
  for (const char* file : {"bin/talvo-spool", "lib/systemd/system/talvo-spool.service", "man1/talvo-spool.1", "logrotate.d/talvo-spool"})
    EXPECT_TRUE(drivetest::contains(contents.output, file)) << file;
}

}  // namespace
}  // namespace talvo::spooltest
