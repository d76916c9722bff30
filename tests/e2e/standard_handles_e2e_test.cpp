// A run started with a standard handle closed: nothing meant for that handle
// reaches a file that the run opens, and nothing waits on it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

// Every file below the drive's root whose bytes hold the text.
std::vector<std::string> filesHolding(const TalvoDrive& drive, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.path(""))) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST(StandardHandles, ClosedHandleIsTheNullDevice) {
  struct Case {
    const char* closing;  // the shell redirection that closes the handle
    bool fatal;           // the run ends in the fatal report, else with a failed check
  };
  for (Case c : {Case{">&-", true}, Case{"2>&-", false}, Case{"<&-", true}}) {
    TalvoDrive drive;
    Tools tools;
    tools.pktest = "@ECHO OFF\nnoisy\nECHO 1 >temp.fil\n";
    drive.installTools(tools);
    drive.hostTool("noisy", "echo NOISE-ON-ERROR >&2\n");
    if (c.fatal) std::filesystem::remove(drive.path("mcscan.bat"));
    drive.runUnder({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.closing});
    PtyTerminal terminal(drive.launch("foo.zip"));
    // No key is typed: with standard input closed there is no prompt to answer.
    ASSERT_EQ(terminal.waitForExit(), 0) << c.closing << "\n" << terminal.dump();
    EXPECT_EQ(filesHolding(drive, "Talvo.Exe"), std::vector<std::string>{}) << c.closing;
    EXPECT_EQ(filesHolding(drive, "File not found"), std::vector<std::string>{}) << c.closing;
    EXPECT_EQ(filesHolding(drive, "NOISE-ON-ERROR"), std::vector<std::string>{}) << c.closing;
    for (int row = 1; row <= terminal.rows(); ++row)
      EXPECT_EQ(terminal.rowText(row).find("Hit any key"), std::string::npos) << c.closing << "\n" << terminal.dump();
    if (!c.fatal) {
      EXPECT_NE(drive.read("talvo-sy.log").find("Failed Check FOO.ZIP File Integrity"), std::string::npos) << c.closing;
    }
  }
}

}  // namespace
}  // namespace talvo::e2e
