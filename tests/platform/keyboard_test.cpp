/*
 * Runs the probe on a pseudo-terminal, types at it and compares the key codes it leaves in the
 * file "keys". The probe writes that file only after its last key, so the tests wait for its exit
 * before they read it. Where the order of typing and reading matters, they first wait until the
 * probe asks for input or prints a text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/kit/pty_terminal.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {
namespace {

class Keyboard : public ::testing::Test {
 protected:
  testkit::Launch launch(std::string tail, testkit::StandardInput input = testkit::StandardInput::Terminal) {
    testkit::Launch launch;
    launch.argv = {TALVO_PLATFORM_PROBE, std::move(tail)};
    launch.environment = testkit::environmentWith({"PROBE_OUT=" + out.root().string()});
    launch.workingDirectory = out.root();
    launch.input = input;
    return launch;
  }
  testkit::TempDrive out;
};

TEST_F(Keyboard, KeysAreReadOneByOneWithoutEcho) {
  testkit::PtyTerminal terminal(launch("keys 3"));
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("xy");
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("\r");
  ASSERT_EQ(terminal.waitForExit(), 0);
  // Enter arrives as 13, not as the 10 that a terminal's line mode would turn it into.
  EXPECT_EQ(out.read("keys"), "120 121 13 ");
  EXPECT_EQ(terminal.transcript().find("xy"), std::string::npos);
}

TEST_F(Keyboard, KeysTypedBeforeTheStartAreKept) {
  testkit::PtyTerminal terminal(launch("keys 2"));
  // There is no wait before typing, so the keys may come before the probe has changed the
  // terminal's modes.
  terminal.type("ab");
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(out.read("keys"), "97 98 ");
}

TEST_F(Keyboard, FlushDiscardsTypeAhead) {
  testkit::PtyTerminal terminal(launch("flush"));
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("1ab");
  // Typing "c" before this text appears could let the flush discard it together with "ab".
  ASSERT_TRUE(terminal.waitForText("flushed"));
  terminal.type("c");
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(out.read("keys"), "49 99 ");
}

TEST_F(Keyboard, EndOfInputIsMinusOne) {
  testkit::PtyTerminal terminal(launch("keys 1", testkit::StandardInput::Null));
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(out.read("keys"), "-1 ");
}

// Ctrl-C while a key is awaited ends the program as usual, and the terminal
// is back in its line mode with echo for whatever runs next (here a shell
// trap that records the modes).
TEST_F(Keyboard, InterruptDuringTheKeyWaitLeavesTheTerminalSane) {
  testkit::Launch started = launch("");
  // The shell takes the probe's path as $0 and the report directory as $1. Its trap ends with 0,
  // which is the exit code expected below.
  started.argv = {"/bin/sh", "-c", "trap 'stty -a >\"$1/stty\"; exit 0' INT; \"$0\" 'keys 1'", TALVO_PLATFORM_PROBE,
                  out.root().string()};
  testkit::PtyTerminal terminal(started);
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("\x03");
  ASSERT_EQ(terminal.waitForExit(), 0);
  std::istringstream modes(out.read("stty"));
  std::string mode;
  // Whole words are compared, since modes such as -echonl may rightly be off.
  while (modes >> mode) {
    EXPECT_NE(mode, "-icanon");
    EXPECT_NE(mode, "-echo");
    EXPECT_NE(mode, "-icrnl");
  }
  EXPECT_FALSE(out.exists("keys"));
}

}  // namespace
}  // namespace talvo::platform
