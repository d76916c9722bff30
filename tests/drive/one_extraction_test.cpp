// The integrity test's trial extraction kept for the extraction: kept only
// while the upload has the identity (device, inode, size, change time) that
// the test found, extracted again otherwise.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

struct stat statusOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// An identity is only taken of a file whose change time lies before the
// tick of the clock that stamps it: waits (bounded) until that is so, as it
// is for any upload that was not written a moment ago.
void waitTillChangeIsPast(const std::filesystem::path& path) {
  for (int i = 0; i < 2000; ++i) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (before(statusOf(path).st_ctim, now)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the coarse clock did not pass the change time of " << path;
}

// Writes `bytes` over the start of the file in place (no new inode, the
// size kept) and puts its access and modification times back.
void rewriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
  struct stat old = statusOf(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat now = statusOf(path);
  ASSERT_EQ(now.st_ino, old.st_ino);
  ASSERT_EQ(now.st_size, old.st_size);
  ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
}

TEST(OneExtraction, TrialExtractionIsKeptOnlyWhileTheUploadIsUnchanged) {
  const std::string tested = zipArchive({{"readme.txt", "hello\n"}});
  const std::string rewritten = zipArchive({{"readme.txt", "jello\n"}});
  ASSERT_EQ(tested.size(), rewritten.size());
  struct Case {
    const char* what;
    std::function<void(RealDrive&)> between;  // done between the test and the extraction
    bool kept;
    std::string extracted;  // readme.txt after the extraction
    std::string copy;       // temp.unz
  };
  const std::vector<Case> cases = {
      {"unchanged", [](RealDrive&) {}, true, "hello\n", tested},
      {"rewritten with its size and modification time put back",
       [&](RealDrive& drive) { rewriteInPlace(drive.path("incoming/up.zip"), rewritten); }, false, "jello\n",
       rewritten},
      {"its mode changed",
       [](RealDrive& drive) {
         std::filesystem::permissions(drive.path("incoming/up.zip"), std::filesystem::perms::others_read,
                                      std::filesystem::perm_options::remove);
       },
       false, "hello\n", tested},
      {"an identity that is not the upload's", [](RealDrive& drive) { drive.write("temp.kep", "1 2 3 4.000000005\n"); },
       false, "hello\n", tested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("up.zip", tested);
    waitTillChangeIsPast(drive.path("incoming/up.zip"));
    std::filesystem::create_directory(drive.path("90210"));

    auto test = drive.command("PKTEST.BAT INCOMING\\UP.ZIP");
    ASSERT_EQ(verdict(drive, "temp.fil"), '0') << test.output;
    ASSERT_TRUE(drive.exists("temp.kep")) << test.output;
    ASSERT_EQ(drive.read("90210/readme.txt"), "hello\n");
    // The trial's file is marked by a modification time that no extraction
    // of this archive gives (inode numbers come back after a removal).
    const auto marked = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
    std::filesystem::last_write_time(drive.path("90210/readme.txt"), marked);
    c.between(drive);

    auto extraction = drive.command("pkunzipb INCOMING\\UP.ZIP");

    EXPECT_FALSE(contains(extraction.output, "did not finish")) << extraction.output;
    EXPECT_EQ(drive.read("90210/readme.txt"), c.extracted);
    EXPECT_EQ(std::filesystem::last_write_time(drive.path("90210/readme.txt")) == marked, c.kept);
    // The test's file is never left beside a second extraction of it.
    EXPECT_FALSE(drive.exists("90210/readme.txt~"));
    EXPECT_EQ(drive.read("temp.unz"), c.copy);
    for (const char* list : {"temp.kep", "temp.lst", "temp.nam", "temp.fnd"}) EXPECT_FALSE(drive.exists(list));
  }
}

}  // namespace
}  // namespace talvo::drivetest
