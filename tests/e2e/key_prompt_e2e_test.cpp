// The key prompt after a fatal report takes one key, whatever bytes the
// terminal sends for it, and nothing after it: the rest of what is typed
// reaches whatever reads the terminal next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

using testkit::PtyTerminal;

// talvo stops at the key prompt (a batch file is missing); once it has
// ended, a marker file is made and the next reader of the terminal takes two
// bytes into a file.
class KeyPrompt : public ::testing::Test {
 protected:
  KeyPrompt() {
    drive.installTools();
    std::filesystem::remove(drive.path("pktest.bat"));
    drive.runUnder({"/bin/sh", "-c", "\"$0\" \"$1\"; : >'" + ended() + "'; head -c 2 >'" + nextReader() + "'"});
  }

  std::string ended() const { return drive.path("ended").string(); }
  std::string nextReader() const { return drive.path("next").string(); }

  // Starts talvo and waits until it waits for the key.
  PtyTerminal& atThePrompt() {
    terminal.emplace(drive.launch("foo.zip"));
    EXPECT_TRUE(terminal->waitForText("Hit any key to return to system")) << terminal->dump();
    EXPECT_TRUE(terminal->waitUntilWaitingForInput()) << terminal->dump();
    return *terminal;
  }

  // Whether talvo has ended.
  bool waitForTheEnd() {
    return terminal->waitFor([&] { return std::filesystem::exists(ended()); });
  }

  // Whether every byte typed so far has been read from the terminal.
  bool waitUntilTypedKeysAreRead() {
    char name[64] = {};
    std::string link = "/proc/" + std::to_string(terminal->pid()) + "/fd/0";
    ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
    if (length <= 0) return false;
    int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read = terminal->waitFor([&] {
      int queued = -1;
      return ::ioctl(fd, TIOCINQ, &queued) == 0 && queued == 0;
    });
    ::close(fd);
    return read;
  }

  TalvoDrive drive;
  std::optional<PtyTerminal> terminal;
};

TEST_F(KeyPrompt, EachKeyAnswersWholeAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string_view bytes;
  };
  for (const Case& c :
       {Case{"F1", "\x1bOP"}, Case{"an arrow", "\x1b[A"}, Case{"F5 with Shift", "\x1b[15;2~"}, Case{"Alt-x", "\x1bx"},
        Case{"a UTF-8 letter", "\xc3\xa9"}, Case{"a CJK letter", "\xe6\x97\xa5"}, Case{"Escape alone", "\x1b"}}) {
    drive.write("next", "");
    std::filesystem::remove(ended());
    PtyTerminal& shown = atThePrompt();
    shown.type(c.bytes);
    ASSERT_TRUE(waitForTheEnd()) << c.name << "\n" << shown.dump();
    shown.type("ab\r");
    ASSERT_EQ(shown.waitForExit(), 0) << c.name << "\n" << shown.dump();
    EXPECT_EQ(drive.read("next"), "ab") << c.name;
    terminal.reset();
  }
}

// The terminal's bytes of one key can come in two reads.
TEST_F(KeyPrompt, KeySplitOverTwoReadsIsOneKey) {
  PtyTerminal& shown = atThePrompt();
  shown.type("\x1bO");
  ASSERT_TRUE(waitUntilTypedKeysAreRead()) << shown.dump();
  shown.type("P");
  ASSERT_TRUE(waitForTheEnd()) << shown.dump();
  shown.type("ab\r");
  ASSERT_EQ(shown.waitForExit(), 0) << shown.dump();
  EXPECT_EQ(drive.read("next"), "ab");
}

// Keys typed right behind the one that answers (in the same read) are not
// taken: the next reader gets them.
TEST_F(KeyPrompt, KeysTypedAfterTheAnswerReachTheNextReader) {
  for (std::string_view key : {"k", "\x1bOP", "\xc3\xa9"}) {
    std::filesystem::remove(ended());
    PtyTerminal& shown = atThePrompt();
    shown.type(std::string(key) + "ls");
    ASSERT_EQ(shown.waitForExit(), 0) << visible(key) << "\n" << shown.dump();
    EXPECT_EQ(drive.read("next"), "ls") << visible(key);
    terminal.reset();
  }
}

}  // namespace
}  // namespace talvo::e2e
