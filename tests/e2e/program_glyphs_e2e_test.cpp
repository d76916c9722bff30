// Code 127 that a started program writes shows as the PC's glyph for it, as
// in talvo's own console, and is not dropped as a terminal would drop DEL.
#include <gtest/gtest.h>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

TEST(ProgramGlyphs, DeleteCodeShowsAsItsGlyph) {
  Tools tools;
  // The interpreter's TYPE and a host tool both write the name.
  tools.pktest = "@ECHO OFF\nTYPE name.txt\nECHO.\nnames\nECHO 1 >temp.fil\n";
  TalvoDrive drive;
  drive.installTools(tools);
  drive.write("name.txt", "NAME\x7fX.TXT");
  drive.hostTool("names", "printf 'NAME\\177X.TXT\\n'\n");
  PtyTerminal terminal(drive.launch("foo.zip"));
  ASSERT_EQ(terminal.waitForExit(), 0) << terminal.dump();
  for (int row : {5, 6}) {
    EXPECT_EQ(terminal.rowText(row), "NAME⌂X.TXT") << row << "\n" << terminal.dump();
    EXPECT_EQ(terminal.character(row, 5), "⌂") << row;
  }
  EXPECT_EQ(terminal.transcript().find('\x7f'), std::string::npos);
}

}  // namespace
}  // namespace talvo::e2e
