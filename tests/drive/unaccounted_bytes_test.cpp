// The built talvo on the real default drive over archives that hold bytes
// no listed entry accounts for: the integrity test fails each, and the
// drive checks the next upload as usual.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/drive/real_drive.h"
#include "tests/zipcheck/zip_builder.h"

namespace talvo::drivetest {
namespace {

TEST(RealTools, BytesThatNoListedEntryAccountsForFailTheIntegrityTest) {
  const std::string clean = zipArchive({{"readme.txt", "A harmless text file.\n"}});
  for (const auto& c : ziptest::unaccountedArchives()) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    drive.upload("hidden.zip", c.bytes);
    drive.upload("clean.zip", clean);

    auto run = drive.talvo("INCOMING\\HIDDEN.ZIP");

    EXPECT_TRUE(contains(run.output, " Fail Check INCOMING\\HIDDEN.ZIP File Integrity")) << run.output;
    EXPECT_FALSE(contains(run.output, "Has passed inspection")) << run.output;
    EXPECT_EQ(drive.read("incoming/hidden.zip"), c.bytes);  // never stamped
    ASSERT_TRUE(drive.tidyUp());

    auto next = drive.talvo("INCOMING\\CLEAN.ZIP");

    EXPECT_TRUE(contains(next.output, "INCOMING\\CLEAN.ZIP Has passed inspection...")) << next.output;
  }
}

// Where the reader cannot run, nothing passes: the run stops without a verdict.
TEST(RealTools, AnIntegrityTestWithoutItsReaderGivesNoVerdict) {
  struct Case {
    const char* what;
    std::function<void(RealDrive&, ToolBox&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no talvo-zipcheck on PATH",
       [](RealDrive& drive, ToolBox& box) {
         box.link(kDriveTools);
         drive.setBarePath(box.directory());
       }},
      {"a reader that fails of its own",
       [](RealDrive& drive, ToolBox& box) {
         box.link(kDriveTools);
         box.fake("talvo-zipcheck", "exit 2\n");
         drive.setPath(box.directory());
       }},
      {"a reader that is killed",
       [](RealDrive& drive, ToolBox& box) {
         box.link(kDriveTools);
         box.fake("talvo-zipcheck", "kill -9 $$\n");
         drive.setPath(box.directory());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealDrive drive;
    ToolBox box;
    c.arrange(drive, box);
    drive.upload("clean.zip", zipArchive({{"readme.txt", "A harmless text file.\n"}}));

    auto run = drive.talvo("INCOMING\\CLEAN.ZIP");

    EXPECT_TRUE(contains(run.output, "The integrity test could not run: no verdict.")) << run.output;
    EXPECT_FALSE(contains(run.output, "Has passed inspection")) << run.output;
    EXPECT_FALSE(contains(run.output, "Fail Check")) << run.output;
  }
}

}  // namespace
}  // namespace talvo::drivetest
