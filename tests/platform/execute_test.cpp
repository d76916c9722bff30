/*
 * Checks how programs are started, both from the drive with execute and from the host with
 * executeHost. The fixture links a probe into the drive; when run, it writes its arguments,
 * environment and state into files in the outside directory, where the tests read them back. A
 * later run replaces those reports, so they are read before the next start. The environment member
 * feeds both the settings and the calls, and its PROBE_OUT entry tells the probe where to write.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/drive_fixture.h"

namespace talvo::platform {
namespace {

// Starts of programs: the probe is linked into the drive as the interpreter
// is, from outside it; PROBE_OUT names a directory outside the drive.
class Starts : public DriveTest {
 protected:
  // The base class has set up both directories before this body runs, so their paths can be used
  // here.
  Starts() {
    std::filesystem::create_symlink(TALVO_PLATFORM_PROBE, drive.path("probe.com"));
    environment = {"PROBE_OUT=" + outside.root().string(), "MARK=one", "PATH=/usr/bin:/bin"};
  }

  std::unique_ptr<Dos> makeStarter() {
    PosixDosSettings settings;
    settings.environment = environment;
    auto dos = makeDos(settings);
    // The program's block holds all memory at first; a caller gives some back to start a program.
    EXPECT_TRUE(dos->resizeProgramBlock(0x1000).ok());
    return dos;
  }

  // The tail as DOS lays it out: count byte, characters, CR.
  static std::string tail(std::string_view characters) {
    // The count is a single byte, so the characters must number fewer than 256. An empty tail is a
    // zero byte and CR.
    return std::string(1, static_cast<char>(characters.size())) + std::string(characters) + "\r";
  }

  // Each item in a report is closed by a NUL, so an empty argument still counts as an item of its
  // own.
  std::vector<std::string> reported(std::string_view file) {
    std::vector<std::string> items;
    std::string text = outside.read(file);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\0', start);
      items.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return items;
  }

  void writeExecutable(std::string_view name, std::string_view bytes) {
    drive.write(name, bytes);
    std::filesystem::permissions(drive.path(name), std::filesystem::perms::owner_all);
  }

  std::vector<std::string> environment;
};

TEST_F(Starts, CurrentDirectoryAndBreakSettingComeBackFromTheProgram) {
  drive.write("Work/x", "");
  auto dos = makeStarter();
  auto code = dos->execute("PROBE.COM", tail("state WORK on"), environment);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(*dos->currentDirectory(), "WORK");
  EXPECT_TRUE(dos->breakChecking());
  EXPECT_EQ(std::filesystem::current_path(), drive.path("Work"));
  // The probe reports the state it started with, directory before the bar and break setting after
  // it: the root is empty and the setting is off.
  EXPECT_EQ(outside.read("dos"), "|off");

  // The state goes to the program too: it starts where the caller stands.
  ASSERT_TRUE(dos->execute("\\PROBE.COM", tail("state .. off"), environment).ok());
  EXPECT_EQ(outside.read("dos"), "WORK|on");
  EXPECT_EQ(outside.read("cwd"), drive.path("Work").string());
  EXPECT_EQ(*dos->currentDirectory(), "");
  EXPECT_FALSE(dos->breakChecking());
}

TEST_F(Starts, AProgramThatIsNoTalvoProgramLeavesTheStateAlone) {
  drive.write("sub/x", "");
  // The script leaves for / in its own process only, so its move must not reach the caller; its
  // exit code must.
  writeExecutable("plain.com", "#!/bin/sh\ncd /\nexit 3\n");
  auto dos = makeStarter();
  ASSERT_TRUE(dos->changeDirectory("SUB").ok());
  dos->setBreakChecking(true);
  auto code = dos->execute("\\PLAIN.COM", tail(""), environment);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(*dos->currentDirectory(), "SUB");
  EXPECT_TRUE(dos->breakChecking());
}

TEST_F(Starts, TailReachesTheProgramAsOneArgumentByteForByte) {
  // A shell would split, expand or run these strings. They must arrive whole, so no shell may
  // stand between the caller and the program.
  const std::string tails[] = {
      "  two  blanks  ", "\"quoted\" 'single'", "$(touch pwned) `touch pwned`", "a;b|c&d>e<f", "*.* ? ~",
  };
  auto dos = makeStarter();
  for (const auto& characters : tails) {
    ASSERT_TRUE(dos->execute("PROBE.COM", tail(characters), environment).ok()) << characters;
    auto argv = reported("argv");
    ASSERT_EQ(argv.size(), 2u) << characters;
    EXPECT_EQ(argv[1], characters);
  }
  ASSERT_TRUE(dos->execute("PROBE.COM", tail(""), environment).ok());
  // An empty tail adds no argument at all, not an empty one, so only the program's name is left.
  EXPECT_EQ(reported("argv").size(), 1u);
  EXPECT_FALSE(drive.exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(Starts, ProgramGetsACopyOfTheEnvironmentWithoutThePlumbing) {
  auto dos = makeStarter();
  ASSERT_TRUE(dos->execute("PROBE.COM", tail(""), environment).ok());
  auto seen = reported("env");
  // The comparison covers order and number, so any variable added for passing the state along
  // would show up here.
  EXPECT_EQ(seen, environment);
  EXPECT_EQ(dos->environment(), environment);
}

TEST_F(Starts, WhatCannotBeStartedIsADosError) {
  drive.write("text.com", "echo hello\n");
  writeExecutable("textx.com", "echo hello\n");
  // The length is given because the bytes contain NULs, at which the string would otherwise end.
  writeExecutable("dos.exe", std::string("MZ\x90\0\3\0\0\0", 8));
  drive.write("noexec.com", "#!/bin/sh\nexit 0\n");
  drive.write("dir/x", "");
  outside.write("outside.txt", "text");
  link(outside.path("outside.txt"), "outlink.com");
  auto dos = makeStarter();
  struct Case {
    const char* program;
    DosError error;
  };
  // TEXT.COM and TEXTX.COM both give BadFormat, so the content counts before the permission;
  // NOEXEC.COM has a valid script head and fails on permission. PROBE is not completed to
  // PROBE.COM.
  const Case cases[] = {
      {"TEXT.COM", DosError::BadFormat},        {"TEXTX.COM", DosError::BadFormat},
      {"DOS.EXE", DosError::BadFormat},         {"NOEXEC.COM", DosError::AccessDenied},
      {"DIR", DosError::AccessDenied},          {"OUTLINK.COM", DosError::AccessDenied},
      {"MISSING.COM", DosError::FileNotFound},  {"PROBE", DosError::FileNotFound},
      {"NODIR\\X.COM", DosError::PathNotFound},
  };
  for (const auto& c : cases) {
    auto result = dos->execute(c.program, tail(""), environment);
    ASSERT_FALSE(result.ok()) << c.program;
    EXPECT_EQ(result.error(), c.error) << c.program;
  }
}

TEST_F(Starts, StartNeedsMemoryOutsideTheProgramBlock) {
  auto dos = makeStarter();
  const std::uint32_t total = 0xA000;
  // A start needs 0x1000 free paragraphs: this leaves 0xFFF, one too few, and the second resize
  // leaves exactly enough.
  ASSERT_TRUE(dos->resizeProgramBlock(total - 0xFFF).ok());
  EXPECT_EQ(dos->execute("PROBE.COM", tail(""), environment).error(), DosError::NotEnoughMemory);
  ASSERT_TRUE(dos->resizeProgramBlock(total - 0x1000).ok());
  EXPECT_TRUE(dos->execute("PROBE.COM", tail(""), environment).ok());
}

TEST_F(Starts, HostProgramsGetTheirArgumentsAsGiven) {
  drive.write("sub/x", "");
  auto dos = makeStarter();
  ASSERT_TRUE(dos->changeDirectory("SUB").ok());
  // The empty argument must survive and $HOME must not be expanded, which gives four arguments
  // after the program's name.
  std::vector<std::string> arguments = {"a b", "", "$HOME", "\"q\""};
  auto code = dos->executeHost(TALVO_PLATFORM_PROBE, arguments, environment, std::nullopt);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  auto argv = reported("argv");
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], TALVO_PLATFORM_PROBE);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), arguments);
  EXPECT_EQ(outside.read("cwd"), drive.path("sub").string());
}

TEST_F(Starts, HostProgramExitStatusAndSignals) {
  auto dos = makeStarter();
  auto shell = dos->findHostProgram("sh");
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(*dos->executeHost(*shell, std::vector<std::string>{"-c", "exit 7"}, environment, std::nullopt), 7);
  // A program ended by a signal reports 128 plus the signal's number, here 137.
  EXPECT_EQ(*dos->executeHost(*shell, std::vector<std::string>{"-c", "kill -9 $$"}, environment, std::nullopt),
            128 + 9);
  // A program writing into a closed pipe dies of SIGPIPE as usual, although
  // this process ignores the signal.
  dos->installHandlers();
  // An ignored signal stays ignored across exec, so the child must get the default back before the
  // program starts; otherwise the shell would outlive the kill and not report 141.
  EXPECT_EQ(*dos->executeHost(*shell, std::vector<std::string>{"-c", "kill -PIPE $$"}, environment, std::nullopt),
            128 + 13);
  dos->restoreHandlers();
  EXPECT_EQ(dos->executeHost("/no/such/program", {}, environment, std::nullopt).error(), DosError::FileNotFound);
}

TEST_F(Starts, HostProgramsAreFoundOnlyOnThePath) {
  auto dos = makeStarter();
  auto found = dos->findHostProgram("sh");
  ASSERT_TRUE(found.ok());
  // Which directory holds sh depends on the host, but it must be one from the PATH set in the
  // fixture.
  EXPECT_TRUE(found->starts_with("/usr/bin/") || found->starts_with("/bin/"));
  EXPECT_EQ(dos->findHostProgram("no-such-tool-anywhere").error(), DosError::FileNotFound);
  EXPECT_EQ(dos->findHostProgram("bin/sh").error(), DosError::FileNotFound);
  EXPECT_EQ(dos->findHostProgram("").error(), DosError::FileNotFound);
}

}  // namespace
}  // namespace talvo::platform
