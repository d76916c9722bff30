#include "posix/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "posix/unique_fd.h"
#include "tests/kit/temp_drive.h"

namespace talvo::posix {
namespace {

// Another process's hold, as flock sees it: a descriptor of its own.
UniqueFd lockedElsewhere(const std::string& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

bool heldByOthers(const std::string& root) {
  UniqueFd probe(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A lock that another holds is refused at once with Refuse; once it is
// given up the lock is taken, keeps everyone else out and ends with its
// owner.
TEST(DriveLock, RefusedWhileHeldElsewhereThenTakenAndGivenUpWithItsOwner) {
  testkit::TempDrive drive;
  const std::string root = drive.root().string();
  {
    UniqueFd other = lockedElsewhere(root);
    DriveLock refused = takeDriveLock(root, LockWait::Refuse);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.failure, LockFailure::Held);
    EXPECT_EQ(refused.error, EWOULDBLOCK);
  }
  {
    DriveLock lock = takeDriveLock(root, LockWait::Refuse);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock.failure, LockFailure::None);
    EXPECT_TRUE(heldByOthers(root));
  }
  EXPECT_FALSE(heldByOthers(root));
}

// A root that is not a directory that can be opened holds nothing and says
// which errno stopped it.
TEST(DriveLock, RootThatCannotBeOpenedIsAnOpenFailure) {
  testkit::TempDrive drive;
  drive.write("file", "x");
  struct Case {
    std::string root;
    int error;
  };
  for (const Case& c : {Case{drive.path("gone").string(), ENOENT}, Case{drive.path("file").string(), ENOTDIR}}) {
    DriveLock lock = takeDriveLock(c.root, LockWait::Block);
    EXPECT_FALSE(lock) << c.root;
    EXPECT_EQ(lock.failure, LockFailure::Open) << c.root;
    EXPECT_EQ(lock.error, c.error) << c.root;
  }
}

// A started program gets its standard handles anew before the lock is put
// on descriptor 3, so the lock must never be one of them, even in a process
// started with them closed; and no program inherits it unless handed it.
TEST(DriveLock, KeptAboveTheStandardHandlesAndCloseOnExec) {
  testkit::TempDrive drive;
  UniqueFd savedInput(::fcntl(0, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(savedInput);
  ::close(0);
  DriveLock lock = takeDriveLock(drive.root().string(), LockWait::Block);
  ASSERT_EQ(::dup2(savedInput.get(), 0), 0);
  ASSERT_TRUE(lock);
  EXPECT_GT(lock.descriptor.get(), 2);
  EXPECT_EQ(::fcntl(lock.descriptor.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(handedDownLockEntry(), "TALVO_DRIVE_LOCK_FD=3");
}

// The caller's lock, handed down by the number in the environment, is
// taken over without waiting for the caller, who holds it; the number
// itself is closed and the lock kept on a close-on-exec copy.
TEST(DriveLock, HandedDownLockIsTakenOverWithoutWaitingForTheCaller) {
  testkit::TempDrive drive;
  const std::string root = drive.root().string();
  DriveLock callers = takeDriveLock(root, LockWait::Block);
  ASSERT_TRUE(callers);
  const int number = callers.descriptor.release();
  const std::vector<std::string> environment = {"PATH=/bin",
                                                std::string(kDriveLockVariable) + "=" + std::to_string(number)};
  HandedDownLock handed = takeHandedDownLock(environment);
  ASSERT_EQ(handed.refusal, "");
  EXPECT_EQ(handed.number, number);
  EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "the number handed down is closed once taken over";
  RunHold hold = holdDrive(root, std::move(handed));
  ASSERT_TRUE(hold) << hold.refusal;
  EXPECT_EQ(::fcntl(hold.lock.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_TRUE(heldByOthers(root));
}

// Only an entry named exactly TALVO_DRIVE_LOCK_FD is read, and only the
// first of them.
TEST(DriveLock, HandedDownLockIsReadFromTheFirstEntryOfItsExactName) {
  const std::string kMustBe = "TALVO_DRIVE_LOCK_FD must be an open descriptor number above 2, such as 3";
  struct Case {
    std::vector<std::string> environment;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"TALVO_DRIVE_LOCK_FDX=x", "XTALVO_DRIVE_LOCK_FD=x", "talvo_drive_lock_fd=x", "TALVO_DRIVE_LOCK_FD"}, ""},
      {{"TALVO_DRIVE_LOCK_FD=x", "TALVO_DRIVE_LOCK_FD=900"}, kMustBe},
      {{"TALVO_DRIVE_LOCK_FD=900", "TALVO_DRIVE_LOCK_FD=x"},
       "TALVO_DRIVE_LOCK_FD names descriptor 900, which is not open"},
  };
  ASSERT_EQ(::fcntl(900, F_GETFD), -1);
  for (const Case& c : cases) {
    HandedDownLock handed = takeHandedDownLock(c.environment);
    EXPECT_EQ(handed.refusal, c.refusal) << testing::PrintToString(c.environment);
    EXPECT_FALSE(handed.descriptor);
  }
}

}  // namespace
}  // namespace talvo::posix
