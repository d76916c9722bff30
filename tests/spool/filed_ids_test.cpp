// The front-end's record of filed jobs: kept across a restart, and never
// more than twice the ids it is to keep, in memory or on disk.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "spool/filed_ids.h"
#include "tests/kit/temp_drive.h"

namespace talvo::spool {
namespace {

std::string idNumber(int n) { return "job" + std::to_string(n); }

std::size_t linesIn(const testkit::TempDrive& state) {
  std::istringstream in(state.read("filed-ids"));
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST(FiledIds, TheLastOnesAreKeptAcrossARestartAndTheRecordStaysBounded) {
  constexpr std::size_t kKept = 3;
  struct Case {
    const char* what;
    int recorded;  // ids 0 .. recorded-1, in that order
  } cases[] = {
      {"fewer than kept", 2},
      {"twice as many as kept", 6},
      {"more than twice as many", 7},
      {"many more", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDrive state;
    {
      FiledIds filed(state.path("filed-ids"), kKept);
      for (int n = 0; n < c.recorded; ++n) {
        filed.record(idNumber(n));
        EXPECT_TRUE(filed.contains(idNumber(n)));
        EXPECT_LE(linesIn(state), 2 * kKept);
      }
    }
    FiledIds again(state.path("filed-ids"), kKept);
    // The last `kept` always; nothing beyond twice as many back.
    for (int n = 0; n < c.recorded; ++n) {
      const int fromEnd = c.recorded - n;
      if (fromEnd <= static_cast<int>(kKept)) {
        EXPECT_TRUE(again.contains(idNumber(n))) << n;
      } else if (fromEnd > static_cast<int>(2 * kKept)) {
        EXPECT_FALSE(again.contains(idNumber(n))) << n;
      }
    }
    EXPECT_FALSE(again.contains(idNumber(c.recorded)));
  }
}

// A record written long by an earlier version is cut to the last ids at the
// start, and goes on growing from there.
TEST(FiledIds, ALongRecordIsCutAtTheStart) {
  testkit::TempDrive state;
  std::string lines;
  for (int n = 0; n < 50; ++n) lines += idNumber(n) + "\n";
  state.write("filed-ids", lines);
  FiledIds filed(state.path("filed-ids"), 5);
  EXPECT_EQ(linesIn(state), 5u);
  EXPECT_TRUE(filed.contains(idNumber(49)));
  EXPECT_TRUE(filed.contains(idNumber(45)));
  EXPECT_FALSE(filed.contains(idNumber(44)));
  filed.record("later");
  EXPECT_EQ(linesIn(state), 6u);
  EXPECT_FALSE(state.exists("filed-ids.new"));
}

}  // namespace
}  // namespace talvo::spool
