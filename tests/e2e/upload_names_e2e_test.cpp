#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;
using testkit::StandardOutput;

// Batch files that look at the upload itself: the test finds it damaged
// when its name leads to no file, the extraction copies it into the work
// directory with a host tool (given the upload's host path), and the scan
// finds it infected when the copy holds the word INFECTED.
Tools lookingTools() {
  Tools tools;
  tools.pktest =
      "@ECHO OFF\nIF NOT EXIST %1 GOTO DAMAGED\nECHO 0 >temp.fil\nGOTO END\n:DAMAGED\nECHO 1 >temp.fil\n:END\n";
  tools.pkunzipb = "@ECHO OFF\ncp %1 \\90210\\UPLOAD.DAT\n";
  tools.mcscan =
      "@ECHO OFF\ngrep -rq INFECTED 90210\nIF ERRORLEVEL 2 GOTO END\nIF ERRORLEVEL 1 GOTO CLEAN\n"
      "ECHO 1 >temp.fi1\nGOTO END\n:CLEAN\nECHO 0 >temp.fi1\n:END\n";
  return tools;
}

// Host names that DOS reads as one name (it drops trailing blanks and dots,
// and folds case) are twins: the upload's name leads to neither, so the
// check fails as for a missing upload, whichever of them is infected and
// however the name is written. Nothing passes and both stay as they were.
TEST(UploadNames, TwinsOfAnUploadAreNeitherCheckedNorPassed) {
  struct Case {
    const char* infected;
    const char* clean;
    const char* tail;
  };
  for (const Case& c :
       {Case{"evil.zip ", "evil.zip", "INCOMING\\evil.zip "}, Case{"evil.zip ", "evil.zip", "INCOMING\\evil.zip"},
        Case{"evil.zip.", "EVIL.ZIP", "incoming\\Evil.Zip"}, Case{"evil.zip", "evil.zip..", "INCOMING\\EVIL.ZIP."}}) {
    SCOPED_TRACE(std::string("infected \"") + c.infected + "\", clean \"" + c.clean + "\", tail \"" + c.tail + "\"");
    TalvoDrive drive;
    drive.installTools(lookingTools());
    drive.write(std::string("incoming/") + c.infected, "INFECTED");
    drive.write(std::string("incoming/") + c.clean, "clean");
    std::string output = drive.runToFile(c.tail);
    EXPECT_EQ(output.find("Has passed inspection"), std::string::npos) << visible(output);
    EXPECT_NE(output.find(" File Integrity\r\n"), std::string::npos) << visible(output);
    EXPECT_EQ(drive.read("talvo-sy.log").find("Has Passes Inspection"), std::string::npos);
    EXPECT_EQ(drive.read(std::string("incoming/") + c.infected), "INFECTED");
    EXPECT_EQ(drive.read(std::string("incoming/") + c.clean), "clean");
  }
}

// The drive's default rules, with the extraction's host tool cp allowed to
// write the work directory (the drive is read-only to tools without a rule).
void allowCopyIntoWorkDirectory(const TalvoDrive& drive) {
  std::ifstream rules(TALVO_DEFAULT_RULES, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
  drive.write("confine.lst", text + "/bin/cp write \\90210\n");
}

// An upload alone under a name with a trailing blank or dot is the one that
// its DOS name leads to: it is the file checked, scanned and deleted.
TEST(UploadNames, ALoneUploadWithATrailingBlankOrDotIsTheOneChecked) {
  for (const char* hostName : {"evil.zip ", "evil.zip.", "Evil.Zip . "}) {
    SCOPED_TRACE(std::string("\"") + hostName + "\"");
    TalvoDrive drive;
    drive.installTools(lookingTools());
    allowCopyIntoWorkDirectory(drive);
    drive.write(std::string("incoming/") + hostName, "INFECTED");
    std::string output = drive.runToFile("INCOMING\\EVIL.ZIP");
    EXPECT_TRUE(linesMatch(
        output, throughScan("INCOMING\\EVIL.ZIP") +
                    std::vector<std::string>{"INCOMING\\\\EVIL\\.ZIP Has been Deleted!",
                                             std::string(kStamp) + " Fail Check INCOMING\\\\EVIL\\.ZIP Virus Scan"}));
    EXPECT_FALSE(drive.exists(std::string("incoming/") + hostName));
  }
}

}  // namespace
}  // namespace talvo::e2e
