#include <unistd.h>

#include <gtest/gtest.h>

#include "spool/archive_comment.h"
#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// Two accounts of the test's own, by number: the one that runs the check and
// the one that uploads.
constexpr const char* kChecker = "64201";
constexpr const char* kUploader = "64202";

std::vector<std::string> as(const char* id, std::vector<std::string> command) {
  std::vector<std::string> argv = {drivetest::hostProgram("setpriv").string(), std::string("--reuid=") + id,
                                   std::string("--regid=") + id, "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The README's upload area as two accounts use it, checked directly with
// talvo: the uploading account writes into incoming/ with an ordinary umask,
// the checking account runs talvo, and the stamp works, because the folder's
// default ACL makes every upload writable by the checking group. Without
// that line zip cannot open the upload, and the upload stays unstamped
// although talvo says it passed.
TEST(UploadArea, TwoAccountLayoutStampsTheUpload) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up two accounts";
  if (drivetest::hostProgram("setfacl").empty() || drivetest::hostProgram("setpriv").empty())
    GTEST_SKIP() << "needs setfacl (Debian package acl) and setpriv";
  for (bool withAcl : {true, false}) {
    SCOPED_TRACE(withAcl ? "with the default ACL" : "without it");
    testkit::TempDrive area;
    fs::permissions(area.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    auto drive = area.root() / "uploads";
    fs::create_directory(drive);
    copyDefaultDrive(drive);
    fs::create_directory(drive / "incoming");
    fs::create_symlink(drivetest::kTalvoCommand, drive / "COMMAND.COM");
    // The README's commands, with the accounts talvo and uploads by number.
    std::string setup = std::string("set -e\ncd '") + drive.string() + "'\n" + "chown -R " + kChecker + ":" + kChecker +
                        " .\n"
                        "chmod 755 .\n"
                        "chmod 644 *.bat *.asi *.pat *.awk *.hdb *.lst clamd*.zip\n"
                        "chown " +
                        kUploader + ":" + kChecker +
                        " incoming\n"
                        "chmod 2770 incoming\n" +
                        (withAcl ? "setfacl -d -m u::rw,g::rw,o::- incoming\n" : "");
    Ended setUp = drivetest::runProgram({"/bin/sh", "-c", setup}, spoolEnvironment(), area.root());
    ASSERT_EQ(setUp.status, 0) << setUp.output;
    area.write("game.zip", cleanZip());

    Ended upload = drivetest::runProgram(
        as(kUploader, {"/bin/sh", "-c", "umask 022; cat '" + area.path("game.zip").string() + "' >incoming/game.zip"}),
        spoolEnvironment(), drive);
    ASSERT_EQ(upload.status, 0) << upload.output;
    auto environment = spoolEnvironment();
    environment.insert(environment.end(), {"TALVO_ROOT=" + drive.string(), "COMSPEC=\\COMMAND.COM"});
    Ended check = drivetest::runProgram(as(kChecker, {drivetest::kTalvo, "INCOMING\\GAME.ZIP"}), environment, drive);
    EXPECT_TRUE(drivetest::contains(check.output, "Has passed inspection")) << check.output;

    std::ifstream in(drive / "incoming/game.zip", std::ios::binary);
    std::string stamped((std::istreambuf_iterator<char>(in)), {});
    std::ifstream commentFile(drive / "comment.asi", std::ios::binary);
    std::string comment((std::istreambuf_iterator<char>(commentFile)), {});
    if (withAcl) {
      EXPECT_EQ(spool::archiveComment(stamped), spool::storedComment(comment)) << check.output;
    } else {
      EXPECT_EQ(stamped, cleanZip());
    }
  }
}

}  // namespace
}  // namespace talvo::spooltest
