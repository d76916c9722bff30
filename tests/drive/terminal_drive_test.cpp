// The default drive's real tools on a terminal: entry names that carry
// control characters, which the tools print in their messages, reach the
// terminal only as the display's cells.
#include <gtest/gtest.h>

#include "tests/drive/real_drive.h"
#include "tests/kit/pty_terminal.h"

namespace talvo::drivetest {
namespace {

// Bytes with their control codes spelled out, for failure messages.
std::string visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
  return out;
}

// C1 control characters in UTF-8: a control sequence introducer and an
// operating system command, which would set the colour and the title.
const std::string kHostileName =
    "M\xc2\x9b"
    "31mE\xc2\x9d"
    "0;T.txt";

TEST(RealToolsOnTheTerminal, HostileEntryNamesReachTheTerminalOnlyAsCells) {
  struct Case {
    const char* what;
    std::string archive;
    std::string shown;  // what the scanner's report shows of the name, if it reports it
  };
  for (const Case& c : {Case{"a clean archive", zipArchive({{kHostileName, "harmless\n"}}), ""},
                        Case{"an infected archive", zipArchive({{kHostileName, eicar()}}), "M?31mE?0;T.txt: "}}) {
    RealDrive drive;
    drive.upload("names.zip", c.archive);
    testkit::Launch launch;
    launch.argv = {kTalvo, "INCOMING\\names.zip"};
    launch.environment = drive.environment();
    launch.workingDirectory = drive.root();
    testkit::PtyTerminal terminal(launch);
    ASSERT_EQ(terminal.waitForExit(), 0) << c.what << "\n" << terminal.dump();
    if (!c.shown.empty()) {
      EXPECT_TRUE(terminal.waitForText(c.shown, std::chrono::milliseconds(0))) << c.what << "\n" << terminal.dump();
    }
    for (std::string_view raw : {"\xc2\x9b", "\xc2\x9d", "\x1b[31m", "\x1b]0;"})
      EXPECT_EQ(terminal.transcript().find(raw), std::string::npos) << c.what << ": " << visible(raw) << "\n"
                                                                    << terminal.dump();
    EXPECT_NE(drive.log(), "") << c.what << "\n" << terminal.dump();
  }
}

}  // namespace
}  // namespace talvo::drivetest
