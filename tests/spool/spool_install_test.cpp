#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

Ended runIn(const std::vector<std::string>& argv, const fs::path& directory, std::vector<std::string> extra = {}) {
  return drivetest::runProgram(argv, testkit::environmentWith(std::move(extra), {"DESTDIR", "DPKG_ROOT"}), directory);
}

// "cmake --install" lays out the service: the program, its manual page, a
// systemd unit that systemd-analyze accepts and that runs the program
// installed, the account, the folders and the log rotation, which goes to
// /etc/logrotate.d whatever the prefix (the only folder logrotate reads).
TEST(SpoolInstall, InstallsAServiceThatSystemdAccepts) {
  Folder stage, prefix;
  Ended installed = runIn({CMAKE_PROGRAM, "--install", TALVO_BINARY_DIR, "--prefix", prefix.path().string()},
                          stage.path(), {"DESTDIR=" + stage.path().string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_TRUE(fs::exists(stage / "etc/logrotate.d/talvo-spool")) << installed.output;
  // Where the staged files would be once copied into the root: the prefix.
  fs::path staged = stage.path() / prefix.path().relative_path();
  fs::remove(prefix.path());
  fs::create_directory_symlink(staged, prefix.path());
  for (const char* file :
       {"bin/talvo-spool", "bin/talvo", "bin/talvo-command", "bin/talvo-zipcheck", "share/man/man1/talvo-spool.1.gz",
        "share/man/man1/talvo.1.gz", "share/man/man1/talvo-command.1.gz", "share/man/man1/talvo-zipcheck.1.gz",
        "lib/systemd/system/talvo-spool.service", "lib/sysusers.d/talvo-spool.conf", "lib/tmpfiles.d/talvo-spool.conf",
        "share/talvo/drive/pktest.bat", "share/doc/talvo/copyright", "share/doc/talvo/changelog.Debian.gz"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  std::string unit = prefix.read("lib/systemd/system/talvo-spool.service");
  EXPECT_TRUE(drivetest::contains(unit, "ExecStart=" + (prefix / "bin/talvo-spool").string() + " watch ")) << unit;
  for (const char* setting :
       {"ProtectSystem=strict", "ReadWritePaths=", "NoNewPrivileges=yes", "PrivateTmp=yes", "User=talvo-spool"})
    EXPECT_TRUE(drivetest::contains(unit, setting)) << setting;

  auto analyze = drivetest::hostProgram("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the unit is not verified";
  Ended verified = runIn({analyze.string(), "verify", (prefix / "lib/systemd/system/talvo-spool.service").string()},
                         prefix.path(), {"MANPATH=" + (prefix / "share/man").string()});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "");
}

// The Debian package that "cpack -G DEB" makes of the build, made once for
// all the tests that look into it.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dpkgDeb_ = drivetest::hostProgram("dpkg-deb");
    if (dpkgDeb_.empty()) return;
    packages_ = std::make_unique<Folder>();
    Ended packed = runIn({CPACK_PROGRAM, "-G", "DEB", "-B", packages_->path().string(), "--config",
                          std::string(TALVO_BINARY_DIR) + "/CPackConfig.cmake"},
                         packages_->path());
    packOutput_ = packed.output;
    for (const auto& entry : fs::directory_iterator(packages_->path()))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
  }
  static void TearDownTestSuite() { packages_.reset(); }

  void SetUp() override {
    if (dpkgDeb_.empty()) GTEST_SKIP() << "dpkg-deb is not installed (Debian package dpkg): no package is made";
    ASSERT_FALSE(deb_.empty()) << packOutput_;
  }

  static Ended dpkgDeb(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), dpkgDeb_.string());
    return runIn(arguments, packages_->path());
  }
  // The package's files unpacked into a folder, its control files into
  // DEBIAN/ beside them.
  static void unpackInto(const Folder& root) {
    ASSERT_EQ(dpkgDeb({"-x", deb_.string(), root.path().string()}).status, 0);
    ASSERT_EQ(dpkgDeb({"-e", deb_.string(), (root / "DEBIAN").string()}).status, 0);
  }
  // The systemd units the unpacked package ships.
  static std::vector<std::string> unitsIn(const Folder& root) {
    std::vector<std::string> units;
    for (const char* folder : {"lib/systemd/system", "usr/lib/systemd/system"})
      if (fs::is_directory(root / folder))
        for (const auto& entry : fs::directory_iterator(root / folder))
          units.push_back(entry.path().filename().string());
    // In the order the maintainer scripts name them.
    std::sort(units.begin(), units.end());
    return units;
  }

  static inline fs::path dpkgDeb_;
  static inline std::unique_ptr<Folder> packages_;
  static inline std::string packOutput_;
  static inline fs::path deb_;
};

// The package depends on the tools the default drive calls, and holds the
// service, its manual page and its rotation of the logs as a conffile.
TEST_F(DebianPackage, DependsOnTheToolsAndHoldsTheService) {
  Ended depends = dpkgDeb({"-f", deb_.string(), "Depends"});
  for (const char* tool : {"unzip", "zip", "clamav"})
    EXPECT_TRUE(std::regex_search(depends.output, std::regex(std::string("(^|, )") + tool + "($|[ ,\\n])")))
        << depends.output;
  Ended contents = dpkgDeb({"-c", deb_.string()});
  for (const char* file : {"usr/bin/talvo-spool", "lib/systemd/system/talvo-spool.service", "man1/talvo-spool.1.gz",
                           "./etc/logrotate.d/talvo-spool"})
    EXPECT_TRUE(drivetest::contains(contents.output, file)) << file;
  Folder root;
  unpackInto(root);
  EXPECT_TRUE(drivetest::contains(root.read("DEBIAN/conffiles"), "/etc/logrotate.d/talvo-spool\n"));
}

// Every program the package installs comes with its manual page.
TEST_F(DebianPackage, EveryProgramHasItsManualPage) {
  Folder root;
  unpackInto(root);
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(root / "usr/bin"))
    programs.push_back(entry.path().filename().string());
  ASSERT_FALSE(programs.empty());
  for (const std::string& program : programs)
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1" / (program + ".1.gz"))) << program;
}

// lintian finds no error in the package, with no overrides, and no lack of
// hardening in a program at any level (talvo-spool, the dynamic one, is the
// one it can look at; the sanitizer build has its instrumentation instead);
// what it warns of is printed.
TEST_F(DebianPackage, LintianFindsNoError) {
  auto lintian = drivetest::hostProgram("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed (tools/install-deps installs it)";
  Ended checked =
      runIn({lintian.string(), "--display-info", "--tag-display-limit", "0", "--fail-on", "error", deb_.string()},
            packages_->path());
  std::vector<std::string> errors;
  std::map<std::string, std::vector<std::string>> warnings;
  std::istringstream lines(checked.output);
  static const std::regex kHint(R"(^([EWI]): [^ ]+: ([^ ]+)(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch hint;
    if (!std::regex_match(line, hint, kHint)) continue;
    bool unhardened = hint[2].str().starts_with("hardening-");
    if (hint[1] == "E" || (unhardened && TALVO_HARDENED))
      errors.push_back(line);
    else if (unhardened)
      warnings[hint[2].str() + " (sanitizer build)"].push_back(hint[3]);
    else if (hint[1] == "W")
      warnings[hint[2]].push_back(hint[3]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{}) << checked.output;
  EXPECT_EQ(checked.status, 0) << checked.output;
  std::cout << "lintian warnings:" << (warnings.empty() ? " none" : "") << "\n";
  for (const auto& [tag, where] : warnings) {
    std::cout << "  " << tag << ":";
    for (const auto& place : where) std::cout << place;
    std::cout << "\n";
  }
}

// The maintainer scripts with the real tools on an unpacked package
// (DPKG_ROOT): installing makes the account and the folders; a unit that the
// administrator enabled is disabled on removal, and a purge leaves nothing of
// the units' records.
TEST_F(DebianPackage, RemovalDisablesAUnitTheAdministratorEnabled) {
  auto systemctl = drivetest::hostProgram("systemctl");
  for (const char* tool : {"systemctl", "systemd-sysusers", "systemd-tmpfiles", "deb-systemd-helper"})
    if (drivetest::hostProgram(tool).empty())
      GTEST_SKIP() << tool << " is not installed (Debian packages systemd, init-system-helpers)";
  Folder root;
  unpackInto(root);
  auto units = unitsIn(root);
  ASSERT_FALSE(units.empty());
  auto script = [&](const char* name, const char* action) {
    return runIn({"/bin/sh", (root / "DEBIAN" / name).string(), action}, root.path(),
                 {"DPKG_ROOT=" + root.path().string(), "DPKG_MAINTSCRIPT_PACKAGE=talvo",
                  "DPKG_MAINTSCRIPT_NAME=" + std::string(name)});
  };
  Ended configured = script("postinst", "configure");
  ASSERT_EQ(configured.status, 0) << configured.output;
  EXPECT_TRUE(drivetest::contains(root.read("etc/passwd"), "talvo-spool:")) << configured.output;
  for (const char* folder : {"srv/talvo/spool", "srv/talvo/state", "srv/talvo/accepted"})
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder;

  for (const auto& unit : units) {
    Ended enabled = runIn({systemctl.string(), "--root=" + root.path().string(), "enable", unit}, root.path());
    ASSERT_EQ(enabled.status, 0) << enabled.output;
  }
  auto enabledLinks = [&] {
    std::vector<std::string> links;
    if (fs::is_directory(root / "etc/systemd/system"))
      for (const auto& entry : fs::recursive_directory_iterator(root / "etc/systemd/system"))
        if (entry.is_symlink()) links.push_back(entry.path().string());
    return links;
  };
  ASSERT_FALSE(enabledLinks().empty());

  Ended upgraded = script("prerm", "upgrade");
  EXPECT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_FALSE(enabledLinks().empty()) << "an upgrade keeps the administrator's choice";
  Ended removed = script("prerm", "remove");
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(enabledLinks(), std::vector<std::string>{});
  Ended purged = script("postrm", "purge");
  EXPECT_EQ(purged.status, 0) << purged.output;
  std::vector<std::string> records;
  if (fs::is_directory(root / "var/lib/systemd"))
    for (const auto& entry : fs::recursive_directory_iterator(root / "var/lib/systemd"))
      if (!entry.is_directory()) records.push_back(entry.path().string());
  EXPECT_EQ(records, std::vector<std::string>{});
}

// On a host that runs systemd, removal stops every unit the package ships
// before disabling it, and an upgrade stops none. The host's systemd is not
// touched: the test runs the script in a mount namespace of its own, whose
// /run says that systemd runs, with recording stand-ins for the tools.
TEST_F(DebianPackage, RemovalStopsEveryUnitOnARunningSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: a mount namespace cannot be made";
  auto unshare = drivetest::hostProgram("unshare");
  if (unshare.empty()) GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";
  Folder root, tools;
  unpackInto(root);
  auto units = unitsIn(root);
  ASSERT_FALSE(units.empty());
  fs::path calls = tools / "calls";
  for (const char* tool : {"deb-systemd-invoke", "deb-systemd-helper", "systemctl"}) {
    tools.write(tool, "#!/bin/sh\necho \"${0##*/} $*\" >>" + calls.string() + "\n");
    fs::permissions(tools / tool, fs::perms::owner_all);
  }
  struct Case {
    const char* script;
    const char* action;
    std::vector<std::string> expected;  // one call a unit, "%" standing for the unit
  };
  const std::vector<Case> cases = {
      {"prerm", "remove", {"deb-systemd-invoke stop %", "deb-systemd-helper disable %"}},
      {"prerm", "upgrade", {}},
      {"prerm", "deconfigure", {}},
      {"postrm", "remove", {"systemctl --system daemon-reload"}},
  };
  for (const auto& c : cases) {
    fs::remove(calls);
    Ended ran = runIn({unshare.string(), "--mount", "/bin/sh", "-c",
                       "mount -t tmpfs talvo-test /run && mkdir -p /run/systemd/system && exec /bin/sh \"$0\" \"$1\"",
                       (root / "DEBIAN" / c.script).string(), c.action},
                      root.path(), {"PATH=" + tools.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin"});
    if (ran.status != 0 && (drivetest::contains(ran.output, "unshare") || drivetest::contains(ran.output, "mount")))
      GTEST_SKIP() << "this host allows no mount namespace: " << ran.output;
    EXPECT_EQ(ran.status, 0) << c.script << " " << c.action << ": " << ran.output;
    std::string expected;
    for (const auto& call : c.expected) {
      if (call.find('%') == std::string::npos)
        expected += call + "\n";
      else
        for (const auto& unit : units) expected += std::regex_replace(call, std::regex("%"), unit) + "\n";
    }
    std::string recorded = fs::exists(calls) ? tools.read("calls") : "";
    EXPECT_EQ(recorded, expected) << c.script << " " << c.action;
  }
}

// Whichever part of libvterm is missing, its library or its header, the
// configure step stops with a message that names the Debian package, even
// without the tests.
TEST(Build, ConfigureNamesTheLibvtermPackageWhenItIsMissing) {
  // With /usr merged, /lib/... is the same folder as /usr/lib/...: both go.
  auto withoutUsr = [](std::string path) { return path.starts_with("/usr/") ? path + ";" + path.substr(4) : path; };
  for (const std::string& hidden : {withoutUsr(VTERM_LIBRARY_DIR), withoutUsr(VTERM_INCLUDE_DIR)}) {
    Folder build;
    Ended configured = runIn({CMAKE_PROGRAM, "-S", TALVO_SOURCE_DIR, "-B", build.path().string(), "-DBUILD_TESTING=OFF",
                              "-DCMAKE_IGNORE_PATH=" + hidden},
                             build.path());
    EXPECT_NE(configured.status, 0) << hidden;
    EXPECT_TRUE(drivetest::contains(configured.output, "libvterm-dev")) << hidden << ": " << configured.output;
  }
}

}  // namespace
}  // namespace talvo::spooltest
