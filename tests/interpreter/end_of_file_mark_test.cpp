/*
 * Checks where the text of a file ends when its bytes may hold the end-of-file mark 0x1A. One test
 * feeds EndOfFileScan a file piece by piece, the other hands whole strings to beforeEndOfFileMark.
 */
#include "interpreter/end_of_file_mark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::interpreter {
namespace {

TEST(EndOfFileMark, TextEndsOnTheFirstMarkAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::uint64_t textEnd;
    bool found;
  };
  // Literals are split after \x1A because a hex escape takes in the hex digits that follow:
  // "\x1Acd" would be one character.
  const std::vector<Case> cases = {
      {{}, 0, false},
      {{"abc"}, 3, false},
      {{"abc", "de"}, 5, false},
      {{"ab\x1A"
        "cd"},
       2,
       true},
      {{"\x1A"}, 0, true},
      {{"abc",
        "\x1A"
        "x"},
       3,
       true},
      {{"abc", "d\x1A", "\x1A"}, 4, true},  // pieces after the mark change nothing
      {{"", "ab"}, 2, false},
  };
  for (const Case& c : cases) {
    EndOfFileScan scan;
    bool found = false;
    // Only the last take() decides found; with no pieces it stays false.
    for (const std::string& piece : c.pieces) found = scan.take(piece);
    EXPECT_EQ(scan.textEnd(), c.textEnd) << testing::PrintToString(c.pieces);
    EXPECT_EQ(found, c.found) << testing::PrintToString(c.pieces);
  }
}

TEST(EndOfFileMark, TextPartStopsBeforeTheMark) {
  EXPECT_EQ(beforeEndOfFileMark("line\r\n\x1A"
                                "junk\x1A"),
            "line\r\n");
  EXPECT_EQ(beforeEndOfFileMark("no mark"), "no mark");
  EXPECT_EQ(beforeEndOfFileMark("\x1A"), "");
}

}  // namespace
}  // namespace talvo::interpreter
