#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"
#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using posix::UniqueFd;
using testkit::PtyTerminal;
using testkit::StandardOutput;

// A descriptor that the started talvo inherits.
UniqueFd inherited(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags));
  EXPECT_TRUE(fd) << path;
  return fd;
}

// A start that is refused leaves one line on standard error (the terminal,
// as standard output goes to a file), exit status 1, and nothing else: no
// output, nothing else on the terminal, no log, no work directory, no
// verdict file.
void expectRefusedStart(TalvoDrive& drive, std::string_view firstWords, std::string_view what) {
  PtyTerminal terminal(drive.launch("foo.zip", StandardOutput::File));
  EXPECT_EQ(terminal.waitForExit(), 1) << what << "\n" << terminal.dump();
  EXPECT_EQ(terminal.output(), "") << what;
  const std::string& written = terminal.transcript();
  EXPECT_EQ(written.rfind(firstWords, 0), 0u) << what << ": " << visible(written);
  EXPECT_EQ(written.find('\n'), written.size() - 1) << what << ": " << visible(written);
  EXPECT_EQ(written.find_first_of("\x1B\t"), std::string::npos) << what << ": " << visible(written);
  EXPECT_FALSE(drive.exists("talvo-sy.log")) << what;
  EXPECT_FALSE(drive.exists("90210")) << what;
  EXPECT_FALSE(drive.exists("temp.fil")) << what;
}

// A drive held by the test, as a caller that hands its hold down holds it,
// and descriptors of every other kind for the run to inherit.
struct HeldDrive {
  HeldDrive() {
    drive.installTools();
    drive.write("elsewhere/file.txt", "x");
    held = inherited(drive.drive().root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(held.get(), LOCK_EX), 0);
    file = inherited(drive.path("elsewhere/file.txt"), O_RDONLY);
    directory = inherited(drive.path("elsewhere"), O_RDONLY | O_DIRECTORY);
    // A descriptor of the root that takes no lock: flock fails on it.
    pathOnly = inherited(drive.drive().root(), O_PATH | O_DIRECTORY);
    // Far above what the test and its launcher open, so that the run
    // inherits nothing there.
    EXPECT_EQ(::fcntl(closedNumber, F_GETFD), -1);
  }
  TalvoDrive drive;
  UniqueFd held, file, directory, pathOnly;
  int closedNumber = 900;
};

// A handed-down descriptor that is not the drive root's is refused at once,
// never ignored: the run would otherwise wait, showing nothing, for the lock
// that its own caller holds (as the test does throughout).
TEST(DriveHold, LockDescriptorThatIsNotTheDriveRootIsRefused) {
  const std::string kMustBe = "TALVO_DRIVE_LOCK_FD must be an open descriptor number above 2, such as 3\r\n";
  auto names = [](int fd) { return "TALVO_DRIVE_LOCK_FD names descriptor " + std::to_string(fd); };
  struct Case {
    const char* what;
    std::function<std::pair<std::string, std::string>(const HeldDrive&)> valueAndLine;
  };
  const std::vector<Case> cases = {
      {"a leading blank", [&](const HeldDrive& h) { return std::pair(" " + std::to_string(h.held.get()), kMustBe); }},
      {"a trailing blank", [&](const HeldDrive& h) { return std::pair(std::to_string(h.held.get()) + " ", kMustBe); }},
      {"letters", [&](const HeldDrive&) { return std::pair(std::string("xyz"), kMustBe); }},
      {"empty", [&](const HeldDrive&) { return std::pair(std::string(), kMustBe); }},
      {"a sign", [&](const HeldDrive& h) { return std::pair("+" + std::to_string(h.held.get()), kMustBe); }},
      {"negative", [&](const HeldDrive&) { return std::pair(std::string("-3"), kMustBe); }},
      {"a standard handle", [&](const HeldDrive&) { return std::pair(std::string("1"), kMustBe); }},
      {"too large", [&](const HeldDrive&) { return std::pair(std::string("99999999999"), kMustBe); }},
      {"closed",
       [&](const HeldDrive& h) {
         return std::pair(std::to_string(h.closedNumber), names(h.closedNumber) + ", which is not open\r\n");
       }},
      {"a regular file",
       [&](const HeldDrive& h) {
         return std::pair(std::to_string(h.file.get()), names(h.file.get()) + ", which is not the drive root\r\n");
       }},
      {"another directory",
       [&](const HeldDrive& h) {
         return std::pair(std::to_string(h.directory.get()),
                          names(h.directory.get()) + ", which is not the drive root\r\n");
       }},
      {"the root, but no lock on it",
       [&](const HeldDrive& h) {
         return std::pair(std::to_string(h.pathOnly.get()),
                          std::string("the drive root cannot be locked: Bad file descriptor\r\n"));
       }},
  };
  for (const Case& c : cases) {
    HeldDrive held;
    auto [value, line] = c.valueAndLine(held);
    held.drive.addEnvironment("TALVO_DRIVE_LOCK_FD=" + value);
    expectRefusedStart(held.drive, line, std::string(c.what) + ": TALVO_DRIVE_LOCK_FD=\"" + value + "\"");
  }
}

// The drive root's own descriptor, opened by another path, is the caller's
// hold: the run takes it over and is not refused or kept waiting.
TEST(DriveHold, LockDescriptorOfTheRootByAnotherPathIsTakenOver) {
  HeldDrive held;
  std::filesystem::create_directory_symlink(held.drive.drive().root(), held.drive.path("elsewhere/again"));
  UniqueFd again = inherited(held.drive.path("elsewhere/again/."), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(again.get(), LOCK_EX | LOCK_NB), -1) << "the test's own hold must keep others out";
  ::close(held.held.release());
  ASSERT_EQ(::flock(again.get(), LOCK_EX), 0);
  held.drive.addEnvironment("TALVO_DRIVE_LOCK_FD=" + std::to_string(again.get()));
  EXPECT_NE(held.drive.runToFile("foo.zip").find("FOO.ZIP Has passed inspection..."), std::string::npos);
  EXPECT_TRUE(held.drive.exists("talvo-sy.log"));
}

// When flock itself fails the run does not go on without its hold; nor when
// the lock is handed down. (No filesystem here fails it on demand: the run
// is started with a seccomp filter that fails every flock.)
TEST(DriveHold, FailingLockIsARefusedStart) {
  for (bool handedDown : {false, true}) {
    TalvoDrive drive;
    drive.installTools();
    UniqueFd root = inherited(drive.drive().root(), O_RDONLY | O_DIRECTORY);
    if (handedDown) drive.addEnvironment("TALVO_DRIVE_LOCK_FD=" + std::to_string(root.get()));
    drive.runUnder({FLOCK_FAILS_PROGRAM});
    expectRefusedStart(drive, "the drive root cannot be locked: No locks available\r\n",
                       handedDown ? "handed down" : "its own");
  }
}

// A drive root that is not there cannot be held either.
TEST(DriveHold, MissingDriveRootIsARefusedStart) {
  TalvoDrive drive;
  drive.runUnder({"/usr/bin/env", "TALVO_ROOT=" + drive.path("gone").string()});
  expectRefusedStart(drive, "the drive root (TALVO_ROOT, else the current directory) cannot be found\r\n",
                     "a missing root");
}

}  // namespace
}  // namespace talvo::e2e
