// Host conditions that a check run meets rarely, each of which must end the
// run in the open rather than let it go on somewhere else.
#include <gtest/gtest.h>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

// A command that removes its own current directory hands that directory back
// as the current one; the run fails there instead of going on in the root,
// whose batch files would pass the upload.
TEST(Edges, CurrentDirectoryRemovedByACommandIsMissingNotTheRoot) {
  TalvoDrive drive;
  Tools tools;
  tools.pktest = "@ECHO OFF\nMD SUB\nCD SUB\ngone\nECHO 0 >\\temp.fil\n";
  drive.installTools(tools);
  drive.hostTool("gone", "rmdir \"$PWD\"\n");
  std::string output = drive.runToFile("foo.zip");
  EXPECT_FALSE(drive.exists("sub"));
  EXPECT_TRUE(linesMatch(output, announcement("FOO.ZIP") + std::vector<std::string>{"Testing File Integrity", "",
                                                                                    reportPattern("Path not found")}));
  EXPECT_EQ(drive.read("talvo-sy.log"), "");
}

}  // namespace
}  // namespace talvo::e2e
