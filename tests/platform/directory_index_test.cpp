// When a directory's listing may be answered from again, and what goes from
// one process's index to another's. The directory's status is given as the
// caller would take it; a status made up here stands for a filesystem whose
// stamps are coarser than this one's, and a ramfs, which stamps changes from
// the coarse clock alone, is one.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/change_times.h"
#include "platform/files/directory_index.h"
#include "posix/unique_fd.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {
namespace {

struct Folder {
  testkit::TempDrive drive;
  posix::UniqueFd root{::open(drive.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};

  struct stat status() const {
    struct stat now {};
    EXPECT_EQ(::fstat(root.get(), &now), 0);
    return now;
  }
};

timespec coarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// A status of the folder whose change and modification times are `times`.
struct stat statusAt(const Folder& folder, timespec times) {
  struct stat made = folder.status();
  made.st_mtim = times;
  made.st_ctim = times;
  return made;
}

TEST(DirectoryIndex, AListingIsTrustedOnlyOnceItsFolderTimesAreOlderThanTheClockBeforeIt) {
  const timespec now = coarseNow();
  struct Case {
    const char* what;
    timespec times;
    bool trusted;
  } cases[] = {
      // Whole seconds, as on a filesystem that keeps no more: a change later
      // in the same second (or the same two, on FAT) keeps the stamp.
      {"whole seconds, this second", {now.tv_sec, 0}, false},
      {"whole seconds, three seconds ago", {now.tv_sec - 3, 0}, true},
      // Fine stamps: only one before the clock's tick shows every later change.
      {"fine, not yet before the clock", {now.tv_sec + 60, 1}, false},
      {"fine, earlier", {now.tv_sec - 1, 500}, true},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.drive.write("a.txt", "");
    DirectoryIndex index;
    const struct stat status = statusAt(folder, c.times);
    EXPECT_EQ(index.find(folder.root.get(), "", status, "A.TXT").kind, EntryMatch::Kind::One) << c.what;
    EXPECT_EQ(index.listings(), 1u) << c.what;

    // Made where the times stay as they were: seen only from a new listing.
    folder.drive.write("B.txt", "");
    EntryMatch again = index.find(folder.root.get(), "", status, "b.txt");
    EXPECT_EQ(index.listings(), c.trusted ? 1u : 2u) << c.what;
    EXPECT_EQ(again.kind, c.trusted ? EntryMatch::Kind::Missing : EntryMatch::Kind::One) << c.what;
  }
}

// Times are trusted once the clock read before a listing has passed them
// by the resolution their stamps show, whatever the filesystem keeps.
TEST(ChangeTimes, AreTrustedOnceTheClockHasLeftTheirResolution) {
  struct Case {
    const char* what;
    timespec stamp;
    timespec before;
    bool settled;
  } cases[] = {
      {"fine, the same instant", {100, 123'456'789}, {100, 123'456'789}, false},
      {"fine, a nanosecond on", {100, 123'456'789}, {100, 123'456'790}, true},
      {"hundredths, within one", {100, 120'000'000}, {100, 129'999'999}, false},
      {"hundredths, the next", {100, 120'000'000}, {100, 130'000'000}, true},
      {"milliseconds, within one", {100, 123'000'000}, {100, 123'999'999}, false},
      {"milliseconds, the next", {100, 123'000'000}, {100, 124'000'000}, true},
      {"whole seconds, within two", {100, 0}, {101, 999'999'999}, false},
      {"whole seconds, two on", {100, 0}, {102, 0}, true},
  };
  for (const Case& c : cases) {
    struct stat status {};
    status.st_mtim = status.st_ctim = c.stamp;
    EXPECT_EQ(changeTimesSettled(status, c.before), c.settled) << c.what;
    // The later of the two times decides.
    status.st_mtim = {50, 1};
    EXPECT_EQ(changeTimesSettled(status, c.before), c.settled) << c.what;
    status.st_mtim = c.stamp;
    status.st_ctim = {50, 1};
    EXPECT_EQ(changeTimesSettled(status, c.before), c.settled) << c.what;
  }
}

TEST(DirectoryIndex, AChangedFolderIsListedAgain) {
  Folder folder;
  folder.drive.write("a.txt", "");
  DirectoryIndex index;
  const struct stat before = statusAt(folder, {coarseNow().tv_sec - 10, 0});
  EXPECT_EQ(index.find(folder.root.get(), "", before, "B.TXT").kind, EntryMatch::Kind::Missing);
  folder.drive.write("b.txt", "");
  folder.drive.write("B.TXT", "");
  // Either time differing from the listing's is a change.
  struct stat changed = before;
  changed.st_ctim.tv_nsec = 1;
  EXPECT_EQ(index.find(folder.root.get(), "", changed, "b.txt").kind, EntryMatch::Kind::Ambiguous);
  EXPECT_EQ(index.listings(), 2u);
  changed.st_mtim.tv_sec -= 1;
  EXPECT_EQ(index.find(folder.root.get(), "", changed, "A.txt").kind, EntryMatch::Kind::One);
  EXPECT_EQ(index.listings(), 3u);
}

TEST(DirectoryIndex, TrustedListingsGoToAnotherIndexWhole) {
  Folder folder;
  for (const char* name : {"upload.zip", "Twin.txt", "TWIN.TXT", "a.b. ", "..."}) folder.drive.write(name, "");
  const struct stat settled = statusAt(folder, {coarseNow().tv_sec - 10, 0});
  DirectoryIndex first;
  EXPECT_EQ(first.find(folder.root.get(), "", settled, "UPLOAD.ZIP").kind, EntryMatch::Kind::One);

  DirectoryIndex second;
  ASSERT_TRUE(second.takeReadings(first.ownReadings()));
  struct Case {
    const char* name;
    EntryMatch::Kind kind;
    const char* hostName;
  } cases[] = {
      {"Upload.Zip", EntryMatch::Kind::One, "upload.zip"},
      {"twin.txt", EntryMatch::Kind::Ambiguous, ""},
      {"A.B", EntryMatch::Kind::One, "a.b. "},
      {"OTHER", EntryMatch::Kind::Missing, ""},
  };
  for (const Case& c : cases) {
    EntryMatch match = second.find(folder.root.get(), "", settled, c.name);
    EXPECT_EQ(match.kind, c.kind) << c.name;
    EXPECT_EQ(match.name, c.hostName) << c.name;
  }
  EXPECT_EQ(second.listings(), 0u);
  // What it took is not its own to hand on, and a changed folder is listed anew.
  EXPECT_EQ(second.ownReadings(), "");
  folder.drive.write("new.txt", "");
  EXPECT_EQ(second.find(folder.root.get(), "", folder.status(), "NEW.TXT").kind, EntryMatch::Kind::One);
  EXPECT_EQ(second.listings(), 1u);
}

TEST(DirectoryIndex, UntrustedListingsAndMalformedBytesGoNowhere) {
  Folder folder;
  folder.drive.write("a.txt", "");
  DirectoryIndex first;
  EXPECT_EQ(first.find(folder.root.get(), "", statusAt(folder, {coarseNow().tv_sec + 60, 0}), "A.TXT").kind,
            EntryMatch::Kind::One);
  EXPECT_EQ(first.ownReadings(), "");

  const struct stat settled = statusAt(folder, {coarseNow().tv_sec - 10, 0});
  EXPECT_EQ(first.find(folder.root.get(), "", settled, "A.TXT").kind, EntryMatch::Kind::One);
  std::string bytes = first.ownReadings();
  ASSERT_FALSE(bytes.empty());
  for (const std::string& broken : {bytes.substr(0, bytes.size() - 1), "x" + bytes.substr(1), bytes + "y"}) {
    DirectoryIndex second;
    EXPECT_FALSE(second.takeReadings(broken));
    // Nothing was taken: the folder is listed.
    EXPECT_EQ(second.find(folder.root.get(), "", settled, "A.TXT").kind, EntryMatch::Kind::One);
    EXPECT_EQ(second.listings(), 1u);
  }
}

// A ramfs of the test's own (root only), unmounted at the end.
class Ramfs {
 public:
  Ramfs() {
    point_ = drive_.root() / "ramfs";
    std::filesystem::create_directory(point_);
    mounted_ = ::mount("talvo-test", point_.c_str(), "ramfs", 0, nullptr) == 0;
  }
  ~Ramfs() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  Ramfs(const Ramfs&) = delete;
  Ramfs& operator=(const Ramfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& point() const { return point_; }

 private:
  testkit::TempDrive drive_;
  std::filesystem::path point_;
  bool mounted_ = false;
};

struct stat statusOf(int fd) {
  struct stat now {};
  EXPECT_EQ(::fstat(fd, &now), 0);
  return now;
}

void touch(const std::filesystem::path& path) { posix::UniqueFd(::open(path.c_str(), O_CREAT | O_WRONLY, 0644)); }

// However soon a change follows a listing of `folder`, the next lookup sees
// it; and where changes show after a query, a folder left as it was is not
// listed again, even within the tick of its last change.
void expectEveryChangeSeen(const std::filesystem::path& folder) {
  posix::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const bool changesShow = changesShowAfterQuery(root.get());
  DirectoryIndex index;
  for (int round = 0; round < 50; ++round) {
    const std::string first = "first" + std::to_string(round) + ".txt";
    const std::string second = "second" + std::to_string(round) + ".txt";
    touch(folder / first);
    EXPECT_EQ(index.find(root.get(), "", statusOf(root.get()), first).kind, EntryMatch::Kind::One);
    const auto listed = index.listings();
    if (changesShow) {
      EXPECT_EQ(index.find(root.get(), "", statusOf(root.get()), first).kind, EntryMatch::Kind::One);
      EXPECT_EQ(index.listings(), listed) << "an unchanged folder was listed again";
    }
    touch(folder / second);
    EXPECT_EQ(index.find(root.get(), "", statusOf(root.get()), second).kind, EntryMatch::Kind::One)
        << "round " << round;
    EXPECT_GT(index.listings(), listed);
  }
}

TEST(DirectoryIndex, AChangeRightAfterAListingIsSeen) {
  testkit::TempDrive drive;
  expectEveryChangeSeen(drive.root());
}

TEST(DirectoryIndex, AChangeRightAfterAListingIsSeenWhereStampsAreCoarse) {
  Ramfs ramfs;
  if (!ramfs.mounted()) GTEST_SKIP() << "a ramfs cannot be mounted here (not root?)";
  posix::UniqueFd root(::open(ramfs.point().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(changesShowAfterQuery(root.get())) << "a ramfs was taken for a filesystem that shows every change";
  expectEveryChangeSeen(ramfs.point());
}

// Looks up a name made in the folder `sub` of the test's drive just before:
// the clock cannot vouch for that listing, so that the filesystem's way
// with change times is proven, unless it already is. A tick of the clock
// can fall between the change and the listing: tried again then, with a
// name of its own each time.
void lookUpRightAfterAChange(DirectoryIndex& index, const testkit::TempDrive& drive, int root, const std::string& sub) {
  const auto provenBefore = index.probes();
  for (int round = 0; round < 20 && index.probes() == provenBefore; ++round) {
    const std::string name = "made" + std::to_string(round) + ".txt";
    drive.write(sub + "/" + name, "");
    posix::UniqueFd folder(::open(drive.path(sub).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(index.find(root, sub, statusOf(folder.get()), name).kind, EntryMatch::Kind::One);
  }
}

// What a process proved of a filesystem goes to the next process with its
// listings: that one proves it again for no folder there, whether the proof
// said yes or no; and what it took it does not hand on as its own.
TEST(DirectoryIndex, WhatWasProvenOfAFilesystemGoesAlong) {
  Folder folder;
  DirectoryIndex first;
  lookUpRightAfterAChange(first, folder.drive, folder.root.get(), "one");
  ASSERT_EQ(first.probes(), 1u);

  DirectoryIndex second;
  ASSERT_TRUE(second.takeReadings(first.ownReadings()));
  lookUpRightAfterAChange(second, folder.drive, folder.root.get(), "two");
  EXPECT_EQ(second.probes(), 0u);

  DirectoryIndex third;
  ASSERT_TRUE(third.takeReadings(second.ownReadings()));
  lookUpRightAfterAChange(third, folder.drive, folder.root.get(), "three");
  EXPECT_EQ(third.probes(), 1u);
}

}  // namespace
}  // namespace talvo::platform
