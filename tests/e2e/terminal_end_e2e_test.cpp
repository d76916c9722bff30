// Every kind of end leaves the terminal as the run found it: its own mode,
// cursor shape and colours, a visible cursor, no scroll region, and the
// cursor below everything the run showed.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

// The last of the sequences that start with this text, or "" when none was sent.
std::string lastSequence(const std::string& sent, std::string_view start, char final) {
  // Each search restarts one byte after the previous start, so a sequence of another kind does not
  // hide the next: in "\x1b[2J\x1b[0m" with final 'm', the first candidate runs through the J and
  // is rejected, the second is kept.
  std::string last;
  for (std::size_t at = sent.find(start); at != std::string::npos; at = sent.find(start, at + 1)) {
    std::size_t end = sent.find(final, at + start.size());
    // With no final byte after this start, no later start can have one either.
    if (end == std::string::npos) break;
    std::string sequence = sent.substr(at, end - at + 1);
    // Only parameters and blanks stand between the start and the final byte.
    if (sequence.find_first_not_of("0123456789; ", start.size()) == sequence.size() - 1) last = sequence;
  }
  return last;
}

::testing::AssertionResult leftAsFound(const PtyTerminal& terminal) {
  const std::string& sent = terminal.transcript();
  auto fail = [&](std::string_view what) {
    return ::testing::AssertionFailure() << what << "\n"
                                         << terminal.dump()
                                         << visible(sent.substr(sent.size() > 300 ? sent.size() - 300 : 0));
  };
  if (!terminal.cursor().visible) return fail("the cursor is hidden");
  if (terminal.cursorShape() != PtyTerminal::CursorShape::Block) return fail("the cursor has the run's shape");
  // A run that sent no colour sequence at all fails here too, since "" is not the reset.
  if (lastSequence(sent, "\x1b[", 'm') != "\x1b[0m") return fail("the colours are the run's");
  std::string region = lastSequence(sent, "\x1b[", 'r');
  // Never setting a region is fine, but once one was set only the form without parameters counts
  // as undoing it; "\x1b[1;25r" fails even on 25 rows.
  if (!region.empty() && region != "\x1b[r") return fail("a scroll region is left");
  // Parameter 0 gives the shape back to the terminal. A run that ends with "\x1b[2 q" picks a
  // block itself and fails here.
  if (lastSequence(sent, "\x1b[", 'q') != "\x1b[0 q") return fail("the cursor shape is not the terminal's own");
  if (!terminal.inOrdinaryMode()) return fail("the terminal's mode is the run's");
  return ::testing::AssertionSuccess();
}

// No text on the cursor's row from the cursor on, nor on any row below it.
::testing::AssertionResult cursorBelowEverything(const PtyTerminal& terminal) {
  auto cursor = terminal.cursor();
  for (int row = cursor.row; row <= terminal.rows(); ++row) {
    std::string text = terminal.rowText(row);
    // Columns count from 1: with "abc" on the row, column 4 passes (3 >= 4 is false) and column 3
    // fails, as the c is under the cursor.
    if (row == cursor.row ? text.size() >= static_cast<std::size_t>(cursor.column) : !text.empty())
      return ::testing::AssertionFailure() << "text at or below the cursor on row " << row << "\n" << terminal.dump();
  }
  return ::testing::AssertionSuccess();
}

TEST(TerminalEnd, EveryEndLeavesTheTerminalAsFound) {
  enum class Road { Pass, Failure, FatalWithPrompt, FatalWithoutPrompt, CtrlCAtThePrompt, CtrlCInACommand };
  struct Case {
    const char* name;
    Road road;
    int columns = 80, rows = 25;
  };
  for (const Case& c :
       {Case{"pass", Road::Pass}, Case{"failure", Road::Failure},
        Case{"fatal report and prompt", Road::FatalWithPrompt},
        Case{"fatal report without prompt", Road::FatalWithoutPrompt},
        Case{"Ctrl-C at the key prompt", Road::CtrlCAtThePrompt}, Case{"Ctrl-C in a command", Road::CtrlCInACommand},
        Case{"pass on 24 rows", Road::Pass, 80, 24}, Case{"pass on 120x50", Road::Pass, 120, 50},
        Case{"Ctrl-C at the prompt on 24 rows", Road::CtrlCAtThePrompt, 80, 24}}) {
    Tools tools;
    TalvoDrive drive;
    const std::string ready = drive.path("ready").string();
    if (c.road == Road::Failure) tools.pktest = "@ECHO OFF\nECHO 1 >temp.fil\n";
    if (c.road == Road::CtrlCInACommand) tools.pktest = "@ECHO OFF\nECHO 1 >temp.fil\nstuck\n";
    // The empty file tells the test that the command is running; exec then makes the sleeper the
    // same process as the tool. Only the Ctrl-C in a command calls it.
    drive.hostTool("stuck", ": >'" + ready + "'\nexec sleep 60\n");
    drive.installTools(tools);
    bool fatal =
        c.road == Road::FatalWithPrompt || c.road == Road::FatalWithoutPrompt || c.road == Road::CtrlCAtThePrompt;
    // The missing scan batch file is what makes the run end in a fatal report, so it is removed
    // after the tools are installed.
    if (fatal) std::filesystem::remove(drive.path("mcscan.bat"));
    testkit::Launch launch = drive.launch("foo.zip");
    launch.columns = c.columns;
    launch.rows = c.rows;
    if (c.road == Road::FatalWithoutPrompt) launch.input = testkit::StandardInput::Null;
    PtyTerminal terminal(launch);
    // A failed check and a Ctrl-C in a command also exit with 0; only Ctrl-C at the key prompt
    // changes this, to 130.
    int expectedExit = 0;
    if (c.road == Road::FatalWithPrompt || c.road == Road::CtrlCAtThePrompt) {
      ASSERT_TRUE(terminal.waitForText("Hit any key to return to system")) << c.name << terminal.dump();
      // The prompt's text can show before the run reads keys, so the key waits for both.
      ASSERT_TRUE(terminal.waitUntilWaitingForInput()) << c.name << terminal.dump();
      terminal.type(c.road == Road::CtrlCAtThePrompt ? "\x03" : "k");
      if (c.road == Road::CtrlCAtThePrompt) expectedExit = 128 + SIGINT;
    }
    if (c.road == Road::CtrlCInACommand) {
      ASSERT_TRUE(terminal.waitFor([&] { return std::filesystem::exists(ready); })) << c.name << terminal.dump();
      terminal.type("\x03");
    }
    // The checks read the final screen and the whole transcript, so the run must have ended first.
    ASSERT_EQ(terminal.waitForExit(), expectedExit) << c.name << terminal.dump();
    EXPECT_TRUE(leftAsFound(terminal)) << c.name;
    // After Ctrl-C at the prompt only the terminal's state is checked, not where the cursor
    // stands.
    if (c.road != Road::CtrlCAtThePrompt) {
      EXPECT_TRUE(cursorBelowEverything(terminal)) << c.name;
    }
  }
}

}  // namespace
}  // namespace talvo::e2e
