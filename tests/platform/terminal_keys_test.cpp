// One key read takes exactly the bytes of one key, from the queue of keys
// read earlier and then from the input, and leaves every byte after it.
#include "platform/screen/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <string>

namespace talvo::platform {
namespace {

// What is left to read after one key: the queue, then the pipe.
std::string leftAfterOneKey(std::string_view queued, std::string_view typed, int& key) {
  std::array<int, 2> ends{};
  EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  EXPECT_EQ(::write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The input ends after the bytes: a key that would wait for more ends there.
  ::close(ends[1]);
  std::deque<char> queue(queued.begin(), queued.end());
  key = readWholeKey(ends[0], &queue);
  std::string left(queue.begin(), queue.end());
  std::array<char, 64> rest{};
  for (ssize_t got; (got = ::read(ends[0], rest.data(), rest.size())) > 0;)
    left.append(rest.data(), static_cast<std::size_t>(got));
  ::close(ends[0]);
  return left;
}

TEST(TerminalKeys, OneReadTakesOneWholeKeyAndNothingAfterIt) {
  struct Case {
    const char* name;
    std::string_view queued, typed;
    int key;
    std::string_view left;
  };
  const Case cases[] = {
      {"letter", "", "ab", 'a', "b"},
      {"F1", "", "\x1bOPab", 0x1B, "ab"},
      {"arrow", "", "\x1b[Ab", 0x1B, "b"},
      {"key with modifier parameters", "", "\x1b[15;2~b", 0x1B, "b"},
      {"Linux console F1", "", "\x1b[[Ab", 0x1B, "b"},
      {"Alt-x", "", "\x1bxb", 0x1B, "b"},
      {"Alt with an arrow", "", "\x1b\x1b[Ab", 0x1B, "b"},
      {"Alt with a UTF-8 letter", "",
       "\x1b\xc3\xa9"
       "b",
       0x1B, "b"},
      {"UTF-8 letter", "",
       "\xc3\xa9"
       "b",
       0xC3, "b"},
      {"four-byte character", "",
       "\xf0\x9f\x98\x80"
       "b",
       0xF0, "b"},
      {"Escape alone at the end of the input", "", "\x1b", 0x1B, ""},
      // A byte that cannot belong to the key is the next key's.
      {"Escape twice and a third", "", "\x1b\x1b\x1b", 0x1B, "\x1b"},
      {"broken UTF-8", "",
       "\xc3"
       "b",
       0xC3, "b"},
      {"control byte inside a sequence", "",
       "\x1b[1\x01"
       "b",
       0x1B,
       "\x01"
       "b"},
      {"Alt-x and a letter", "", "\x1bxy", 0x1B, "y"},
      // Keys read earlier come first, and one may go on in the input.
      {"queued key", "ab", "c", 'a', "bc"},
      {"key begun in the queue", "\x1bO", "Pb", 0x1B, "b"},
  };
  for (const Case& c : cases) {
    int key = 0;
    EXPECT_EQ(leftAfterOneKey(c.queued, c.typed, key), c.left) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
  }
}

TEST(TerminalKeys, EndOfInputIsMinusOne) {
  int key = 0;
  EXPECT_EQ(leftAfterOneKey("", "", key), "");
  EXPECT_EQ(key, -1);
}

}  // namespace
}  // namespace talvo::platform
