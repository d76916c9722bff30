#include <gtest/gtest.h>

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
  EXPECT_EQ(out.read("keys"), "120 121 13 ");
  EXPECT_EQ(terminal.transcript().find("xy"), std::string::npos);
}

TEST_F(Keyboard, KeysTypedBeforeTheStartAreKept) {
  testkit::PtyTerminal terminal(launch("keys 2"));
  terminal.type("ab");
  ASSERT_EQ(terminal.waitForExit(), 0);
  EXPECT_EQ(out.read("keys"), "97 98 ");
}

TEST_F(Keyboard, FlushDiscardsTypeAhead) {
  testkit::PtyTerminal terminal(launch("flush"));
  ASSERT_TRUE(terminal.waitUntilWaitingForInput());
  terminal.type("1ab");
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

}  // namespace
}  // namespace talvo::platform
