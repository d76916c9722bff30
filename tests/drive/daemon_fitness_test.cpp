// The daemon's fitness proven once per daemon start: the probes run for a
// daemon not yet seen, not again for the same one, and again for one
// restarted on the same socket, whose fitness is its own.

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "posix/unique_fd.h"
#include "tests/drive/clam_daemon.h"
#include "tests/drive/real_drive.h"

namespace talvo::drivetest {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void layOutScan(const RealDrive& drive) {
  std::filesystem::create_directories(drive.path("90210"));
  drive.write("90210/readme.txt", "hello\n");
  drive.write("temp.unz", zipArchive({{"readme.txt", "hello\n"}}));
}

TEST(DaemonFitness, IsProvenOncePerDaemonStartAndAgainForARestartedDaemon) {
  testkit::TempDrive sockets;
  const std::string socket = sockets.path("clamd.sock").string();
  RealDrive drive;
  drive.useDaemon(socket);
  const char* unfit = "clamd does not report encrypted or over-size files: clamscan scans instead.";
  {
    ClamDaemon daemon({true, true, socket});
    for (int scan = 1; scan <= 2; ++scan) {
      SCOPED_TRACE(scan);
      layOutScan(drive);

      auto run = drive.command("mcscan.bat");

      EXPECT_EQ(verdict(drive, "temp.fi1"), '0') << run.output;
      EXPECT_FALSE(contains(run.output, "clamscan")) << run.output;
      EXPECT_TRUE(drive.exists("clamd.fit")) << run.output;
      // Probed at the first scan only; both scans went through the daemon.
      EXPECT_EQ(occurrences(daemon.log(), "clamdenc.zip"), 1u) << daemon.log();
      EXPECT_EQ(occurrences(daemon.log(), drive.path("temp.unz").string()), static_cast<std::size_t>(scan));
      drive.write("temp.fi1", "");
      std::filesystem::remove(drive.path("temp.fi1"));
    }
  }
  // The same clamd on the same socket, started again without alerts for
  // encrypted files: probed again, found unfit, and clamscan scans.
  ClamDaemon restarted({false, true, socket});
  layOutScan(drive);
  drive.write("temp.unz", zipArchive({{"secret.txt", "x\n", 0100644, 3, 1}}));

  auto run = drive.command("mcscan.bat");

  EXPECT_TRUE(contains(run.output, unfit)) << run.output;
  EXPECT_EQ(verdict(drive, "temp.fi1"), '1') << run.output;
  EXPECT_TRUE(contains(restarted.log(), "clamdenc.zip")) << restarted.log();
  EXPECT_FALSE(contains(restarted.log(), drive.path("temp.unz").string())) << restarted.log();
  EXPECT_FALSE(drive.exists("clamd.fit"));
  for (const char* left : {"clamd.new", "clamd.chk", "mcscan.log", "temp.unz"}) EXPECT_FALSE(drive.exists(left));
}

// A socket held by another process, as a service manager's socket unit
// holds it (Debian's clamav-daemon.socket): its peer credentials name the
// holder for every daemon it is handed to, so no daemon behind it is known
// again, and each scan proves the one that answers.
TEST(DaemonFitness, ADaemonOnAHeldSocketIsProvenAtEveryScan) {
  testkit::TempDrive sockets;
  const std::string socket = sockets.path("clamd.sock").string();
  posix::UniqueFd held(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  socket.copy(address.sun_path, socket.size());
  ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(held.get(), 16), 0);
  RealDrive drive;
  drive.useDaemon(socket);
  {
    ClamDaemon daemon({true, true, socket, held.get()});
    for (std::size_t scan = 1; scan <= 2; ++scan) {
      SCOPED_TRACE(scan);
      layOutScan(drive);

      auto run = drive.command("mcscan.bat");

      EXPECT_EQ(verdict(drive, "temp.fi1"), '0') << run.output;
      std::filesystem::remove(drive.path("temp.fi1"));
      EXPECT_EQ(occurrences(daemon.log(), "clamdenc.zip"), scan) << daemon.log();
      EXPECT_EQ(occurrences(daemon.log(), drive.path("temp.unz").string()), scan) << daemon.log();
      EXPECT_FALSE(drive.exists("clamd.fit"));
    }
  }
  // The next daemon on the same socket, without alerts for encrypted files.
  ClamDaemon restarted({false, true, socket, held.get()});
  layOutScan(drive);
  drive.write("temp.unz", zipArchive({{"secret.txt", "x\n", 0100644, 3, 1}}));

  auto run = drive.command("mcscan.bat");

  EXPECT_TRUE(contains(run.output, "clamd does not report encrypted or over-size files: clamscan scans instead."))
      << run.output;
  EXPECT_EQ(verdict(drive, "temp.fi1"), '1') << run.output;
  EXPECT_FALSE(contains(restarted.log(), drive.path("temp.unz").string())) << restarted.log();
}

// A daemon proven fit scans without its identity being asked for first: the
// scan itself checks it, on the connection that scans.
TEST(DaemonFitness, KnownDaemonScansWithoutAStepOfItsOwnToKnowIt) {
  ClamDaemon daemon;
  RealDrive drive;
  drive.useDaemon(daemon.socket());
  ToolBox box;
  box.link({"test", "grep", "awk", "clamscan"});
  // The real talvo-clamdid, each start noted beside the drive.
  const std::string starts = (drive.notes() / "identified").string();
  box.fake("talvo-clamdid",
           "echo x >>'" + starts + "'\nexec '" + std::string(kZipcheckDir) + "/talvo-clamdid' \"$@\"\n");
  drive.setPath(box.directory());
  auto identified = [&] {
    std::ifstream in(starts);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  for (std::size_t scan = 1; scan <= 3; ++scan) {
    SCOPED_TRACE(scan);
    layOutScan(drive);

    auto run = drive.command("mcscan.bat");

    EXPECT_EQ(verdict(drive, "temp.fi1"), '0') << run.output;
    std::filesystem::remove(drive.path("temp.fi1"));
    EXPECT_EQ(occurrences(daemon.log(), drive.path("temp.unz").string()), scan) << daemon.log();
    EXPECT_EQ(identified(), 1u);
  }
  EXPECT_EQ(occurrences(daemon.log(), "clamdenc.zip"), 1u) << daemon.log();
}

}  // namespace
}  // namespace talvo::drivetest
