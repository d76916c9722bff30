/*
 * Exercises numbered file channels from name resolution through open, select, print, read and
 * close, against a temporary drive and a fake screen. Output goes to the selected channel and
 * waits in its buffer until a block is full or the channel is closed, so many tests look at the
 * file only after closeChannel. Failures are injected through the hooks of dos_, where an empty
 * optional lets the real operation run. A fatal error ends the run and closes its channels, so a
 * test that goes on afterwards opens them again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/append_position.h"
#include "services/channel_names.h"
#include "services/channels.h"
#include "services/console.h"
#include "tests/services/run_fixture.h"

namespace talvo::testkit {
namespace {

using namespace services;
using platform::CriticalCondition;
using platform::CriticalError;
using platform::DosError;
using platform::Failure;

class Channels : public RunFixture {
 protected:
  void SetUp() override { start(); }

  // Selection has to follow the open, because opening a channel drops the current selection. The
  // close is what brings the buffered line into the file.
  void appendRecord(std::string_view line) {
    openChannel("talvo-sy.log", 3, ForAppend);
    selectChannel(3);
    printLine(line);
    closeChannel(3);
  }
};

TEST(AppendPosition, FirstMarkAmongTheLastBytesElseTheEnd) {
  struct Case {
    std::uint64_t size;
    std::string tail;
    std::uint64_t expected;
  };
  // The tail is the end of the file, so a mark at index i of it lies at size - tail length + i.
  // With size 1000 and a tail of 128 bytes, a mark at index 0 gives 872 and one at index 127 gives
  // 999. When there are several marks the first one counts, as in the case that expects 1.
  const Case cases[] = {
      {0, "", 0},
      {3, "abc", 3},
      {3, "ab\x1a", 2},
      {4, "\x1a\x1a\x1a\x1a", 0},
      {5,
       "a\x1a"
       "b\x1a"
       "c",
       1},
      {1000, std::string(128, 'x'), 1000},
      {1000, std::string(127, 'x') + "\x1a", 999},
      {1000, "\x1a" + std::string(127, 'x'), 872},
  };
  for (const auto& c : cases) EXPECT_EQ(appendPosition(c.size, c.tail), c.expected) << testing::PrintToString(c.tail);
}

TEST(ChannelNames, ResolvesAgainstTheCurrentDirectory) {
  struct Case {
    std::string name;
    std::optional<std::string> directory;
    std::variant<std::string, RunError> expected;
  };
  const Case cases[] = {
      {"talvo-sy.log", "", "C:\\TALVO-SY.LOG"},
      {"temp.fil", "WORK\\SUB", "C:\\WORK\\SUB\\TEMP.FIL"},
      {"\\90218\\y.xxx", "WORK", "C:\\90218\\Y.XXX"},
      {"/a/./b/../c.txt", "", "C:\\A\\C.TXT"},
      {"c:x.bat", "DIR", "C:\\DIR\\X.BAT"},
      {"..\\up.txt", "DIR", "C:\\UP.TXT"},
      {"", "", RunError::BadFileNameOrNumber},
      {"..\\x", "", RunError::BadFileName},
      {"a+b", "", RunError::BadFileName},
      {"a\"b", "", RunError::BadFileName},
      {"a;b", "", RunError::BadFileName},
      {"a|b", "", RunError::BadFileName},
      {"x:y:z", "", RunError::BadFileName},
      {std::string("a\x01", 2), "", RunError::BadFileName},
      {"a.b.c", "", RunError::BadFileName},
      {".hidden", "", RunError::BadFileName},
      {"...", "", RunError::BadFileName},
      {"name", std::nullopt, RunError::DeviceUnavailable},
      {std::string(126, 'A'), "", "C:\\" + std::string(126, 'A')},
      {std::string(127, 'A'), "", RunError::BadFileName},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> directory;
    if (c.directory) directory = *c.directory;
    const auto got = resolveChannelName(c.name, 'C', directory);
    // The alternative held by the expected value decides whether a path or an error has to come
    // back.
    if (auto* path = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<ChannelName>(got)) << c.name;
      EXPECT_EQ(std::get<ChannelName>(got).path, *path);
      EXPECT_FALSE(std::get<ChannelName>(got).device);
    } else {
      ASSERT_TRUE(std::holds_alternative<RunError>(got)) << c.name;
      EXPECT_EQ(std::get<RunError>(got), std::get<RunError>(c.expected)) << c.name;
    }
  }
}

TEST(ChannelNames, DeviceNamesAreRecognisedInAnyCase) {
  // Text may follow the colon, as in "COM1:x", and the name still counts as a device.
  for (std::string name : {"KYBD:", "scrn:", "Cons:", "COM1:x", "com2:", "LPT1:", "lpt2:", "LPT3:", "pipe:"}) {
    const auto got = resolveChannelName(name, 'C', "");
    ASSERT_TRUE(std::holds_alternative<ChannelName>(got)) << name;
    EXPECT_TRUE(std::get<ChannelName>(got).device) << name;
  }
  // COM3 isn't among the known devices, so its colon makes the name an error.
  const auto notDevice = resolveChannelName("COM3:", 'C', "");
  ASSERT_TRUE(std::holds_alternative<RunError>(notDevice));
}

TEST_F(Channels, ReadCharsGivesBytesAsStored) {
  struct Case {
    std::string content;
    int count;
    std::string expected;
  };
  // Line ends and NUL bytes count as characters like any other. A count of 0 succeeds even on an
  // empty file, where a count of 1 would be past the end.
  const Case cases[] = {
      {"1\r\n", 1, "1"},
      {"\r\n1", 1, "\r"},
      {"", 0, ""},
      {std::string("\0x", 2), 2, std::string("\0x", 2)},
      {std::string(1000, 'q') + "end", 1003, std::string(1000, 'q') + "end"},
  };
  for (const auto& c : cases) {
    drive_.write("temp.fil", c.content);
    openChannel("temp.fil", 9, ForInput);
    EXPECT_EQ(readChars(c.count, 9), c.expected);
    closeChannel(9);
  }
}

TEST_F(Channels, ReadingPastTheDataEndsTheRunWithoutAShortText) {
  // An end-of-file mark ends the data even when bytes follow it: in the last content only the "a"
  // can be read.
  for (std::string content : {"", "\x1a", "ab",
                              "a\x1a"
                              "bc"}) {
    drive_.write("temp.fi1", content);
    openChannel("temp.fi1", 4, ForInput);
    // Takes the first character, so that the fatal read asks for two where at most one is left.
    if (content.size() >= 2) (void)readChars(1, 4);
    expectFatal(reportHead("Input past end of file"), [] { (void)readChars(2, 4); });
  }
}

TEST_F(Channels, ReadCharsRefusesUnopenedOrOutputChannelsAndNegativeCounts) {
  drive_.write("in.txt", "abc");
  openChannel("in.txt", 9, ForInput);
  openChannel("out.txt", 3, ForAppend);
  // The run's end closes channels 9 and 3 as well, which is why both are opened again before the
  // next check.
  expectFatal(reportHead("Bad file name or number"), [] { (void)readChars(1, 8); });
  openChannel("in.txt", 9, ForInput);
  openChannel("out.txt", 3, ForAppend);
  // An append channel has nothing to read, so this reports the end of the data and not a wrong
  // mode.
  expectFatal(reportHead("Input past end of file"), [] { (void)readChars(1, 3); });
  openChannel("in.txt", 9, ForInput);
  expectFatal(reportHead("Illegal function call"), [] { (void)readChars(-1, 9); });
}

TEST_F(Channels, OpenRefusesBadNamesNumbersAndModes) {
  drive_.write("exists.txt", "x");
  drive_.write("ro.log", "x");
  std::filesystem::permissions(drive_.path("ro.log"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  struct Case {
    std::string name;
    int number;
    ChannelMode mode;
    std::string message;
  };
  // A missing file is an error for input only, since append creates it; a missing directory is an
  // error for both. The numbers 0 and 256 are refused even though the file exists.
  const Case cases[] = {
      {"missing.bat", 12, ForInput, "File not found"},
      {"nodir\\temp.fil", 9, ForInput, "Path not found"},
      {"nodir\\talvo-sy.log", 3, ForAppend, "Path not found"},
      {"ro.log", 3, ForAppend, "Path/File access error"},
      {"exists.txt", 0, ForInput, "Bad file name or number"},
      {"exists.txt", 256, ForInput, "Bad file name or number"},
      {"", 1, ForInput, "Bad file name or number"},
      {"COM1:", 1, ForInput, "Device unavailable"},
      {"a<b", 1, ForAppend, "Bad file name"},
  };
  for (const auto& c : cases) expectFatal(reportHead(c.message), [&] { openChannel(c.name, c.number, c.mode); });
  // The refused append must leave the file's content alone.
  EXPECT_EQ(drive_.read("ro.log"), "x");
}

TEST_F(Channels, NumberInUseOrFileAlreadyAppendedIsFileAlreadyOpen) {
  drive_.write("a.bat", "");
  openChannel("a.bat", 11, ForInput);
  // The file doesn't exist, yet the message is about the number: a number in use is noticed before
  // the file is looked for.
  expectFatal(reportHead("File already open"), [] { openChannel("missing.txt", 11, ForInput); });
  openChannel("talvo-sy.log", 3, ForAppend);
  // The same file under another number and in other letter case is still recognised as open for
  // append.
  expectFatal(reportHead("File already open"), [] { openChannel("TALVO-SY.LOG", 5, ForAppend); });
  // Input channels may share a file.
  openChannel("a.bat", 11, ForInput);
  openChannel("A.BAT", 12, ForInput);
}

TEST_F(Channels, SelectRefusesChannelsNotOpenForOutput) {
  drive_.write("in.txt", "");
  openChannel("in.txt", 9, ForInput);
  expectFatal(reportHead("Bad file name or number"), [] { selectChannel(3); });
  // Number 0 is treated like a number that isn't open; it doesn't stand for the screen.
  expectFatal(reportHead("Bad file name or number"), [] { selectChannel(0); });
  openChannel("in.txt", 9, ForInput);
  expectFatal(reportHead("Bad file mode"), [] { selectChannel(9); });
}

TEST_F(Channels, OpenCloseAndReadDropASelectionSoTheNextLineGoesToTheScreen) {
  drive_.write("temp.fil", "1");
  // The order matters: the read needs the channel that the first entry opens, and the last entry
  // closes it.
  const std::pair<std::string, std::function<void()>> operations[] = {
      {"open", [] { openChannel("temp.fil", 9, ForInput); }},
      {"read", [] { (void)readChars(1, 9); }},
      {"close of a number not open", [] { closeChannel(200); }},
      {"close", [] { closeChannel(9); }},
  };
  openChannel("talvo-sy.log", 3, ForAppend);
  int row = 1;
  for (const auto& [name, operation] : operations) {
    // Selected anew in each round, so that each operation has a selection to drop. If it failed
    // to, the name printed next would go to the log and not to the screen row.
    selectChannel(3);
    operation();
    printLine(name);
    EXPECT_EQ(display_.trimmedRow(row++), name);
  }
  closeChannel(3);
  EXPECT_EQ(drive_.read("talvo-sy.log"), "");
}

TEST_F(Channels, NewLogIsCreatedEmptyAndLinesAppendBehindEarlierOnes) {
  openChannel("talvo-sy.log", 3, ForAppend);
  // The file exists from the open on, before anything is printed.
  EXPECT_EQ(drive_.read("talvo-sy.log"), "");
  closeChannel(3);
  appendRecord("first run");
  appendRecord("second run");
  EXPECT_EQ(drive_.read("talvo-sy.log"), "first run\r\nsecond run\r\n");
}

TEST_F(Channels, AppendStartsOnEndOfFileMark) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string old(200, 'o');
  // In the last case the mark is at offset 1, so the five bytes of "new\r\n" cover the mark and
  // "0123", and "456789" stays behind them.
  const Case cases[] = {
      {"old\r\n\x1a", "old\r\nnew\r\n"},
      // A mark more than 128 bytes before the end is left alone.
      {"\x1a" + old, "\x1a" + old + "new\r\n"},
      // Bytes after a mark are replaced one for one; the rest stays.
      {"x\x1a"
       "0123456789",
       "xnew\r\n456789"},
  };
  for (const auto& c : cases) {
    drive_.write("talvo-sy.log", c.before);
    appendRecord("new");
    EXPECT_EQ(drive_.read("talvo-sy.log"), c.after);
  }
}

TEST_F(Channels, OutputWaitsInTheBufferAndGoesOutInBlocksOf512) {
  openChannel("talvo-sy.log", 3, ForAppend);
  selectChannel(3);
  printText(std::string(300, 'a'));
  printLine(std::string(300, 'b'));  // a channel line never breaks
  // Of the 600 characters printed, 512 have gone out: 300 a's and 212 b's. The other 88 b's and
  // the line end wait for the close.
  EXPECT_EQ(drive_.read("talvo-sy.log"), std::string(300, 'a') + std::string(212, 'b'));
  // printText left the channel selected for the line after it, but printLine ends the selection,
  // so this line goes to the screen without any close.
  printLine("next goes to the screen");
  EXPECT_EQ(display_.trimmedRow(1), "next goes to the screen");
  closeChannel(3);
  EXPECT_EQ(drive_.read("talvo-sy.log"), std::string(300, 'a') + std::string(300, 'b') + "\r\n");
  closeChannel(3);  // not open: nothing happens
  closeChannel(200);
}

TEST_F(Channels, ShortWriteIsDiskFullAndTheChannelEndsClosed) {
  drive_.write("talvo-sy.log", "old\r\n");
  openChannel("talvo-sy.log", 3, ForAppend);
  selectChannel(3);
  printLine("a record");
  int writes = 0;
  dos_->onWrite = [&](platform::FileHandle file,
                      std::span<const char> bytes) -> std::optional<platform::Result<std::size_t>> {
    ++writes;
    // Passes on 4 of the 10 bytes of "a record\r\n", so the file gains just "a re" and the count
    // returned is short.
    return dos_->inner().write(file, bytes.first(4));
  };
  expectFatal(reportHead("Disk full"), [] { closeChannel(3); });
  EXPECT_EQ(writes, 1);  // the end's closeAllChannels had nothing more to write
  EXPECT_EQ(drive_.read("talvo-sy.log"), "old\r\na re");
}

TEST_F(Channels, RefusedWritesAndClosesAreAccessErrors) {
  struct Case {
    Failure failure;
    bool onClose;
    std::string message;
  };
  // The flag tells which call fails: false refuses the write, true lets the write through and
  // refuses the close. A critical error is reported by its condition, not by the general code that
  // carries it.
  const Case cases[] = {
      {Failure{DosError::LockViolation}, false, "Permission denied"},
      {Failure{DosError::AccessDenied}, false, "Path/File access error"},
      {Failure{DosError::SharingViolation}, true, "Permission denied"},
      {Failure{DosError::InvalidHandle}, true, "Path/File access error"},
      {Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::WriteProtected}}, false,
       "Permission denied"},
      {Failure{DosError::FailOnCriticalError, CriticalError{CriticalCondition::DriveNotReady}}, true, "Disk not ready"},
  };
  for (const auto& c : cases) {
    openChannel("talvo-sy.log", 3, ForAppend);
    selectChannel(3);
    // The line only reaches the buffer here, so the hooks set below meet its first write at
    // closeChannel.
    printLine("x");
    dos_->onWrite = [&](platform::FileHandle, std::span<const char>) -> std::optional<platform::Result<std::size_t>> {
      if (c.onClose) return std::nullopt;
      return platform::Result<std::size_t>(c.failure);
    };
    int closes = 0;
    dos_->onClose = [&](platform::FileHandle) -> std::optional<Failure> {
      ++closes;
      if (c.onClose) return c.failure;
      return std::nullopt;
    };
    expectFatal(reportHead(c.message), [] { closeChannel(3); });
    // The file is closed even when the write before it was refused, and the end of the run doesn't
    // close it a second time.
    EXPECT_EQ(closes, 1) << c.message;  // closed once, and freed
    // The hooks have to go before the next round, which opens and writes the same log again.
    dos_->onWrite = nullptr;
    dos_->onClose = nullptr;
  }
}

TEST_F(Channels, DeviceFailuresAtOpenGoThroughTheCriticalTable) {
  struct Case {
    CriticalError error;
    std::string message;
  };
  // The second member of the last entry changes the message: DriveNotReady alone gives "Disk not
  // ready", with the flag set it is "Device timeout".
  const Case cases[] = {
      {{CriticalCondition::SharingViolation}, "Permission denied"},
      {{CriticalCondition::UnknownUnit}, "Device unavailable"},
      {{CriticalCondition::UnknownMedia}, "Disk-media error"},
      {{CriticalCondition::SeekError}, "Device I/O error"},
      {{CriticalCondition::DriveNotReady, true}, "Device timeout"},
  };
  drive_.write("mcscan.bat", "");
  for (const auto& c : cases) {
    for (auto mode : {ForInput, ForAppend}) {
      dos_->onOpen = [&](std::string_view, platform::OpenAccess) -> std::optional<Failure> {
        return Failure{DosError::FailOnCriticalError, c.error};
      };
      expectFatal(reportHead(c.message), [&] { openChannel("mcscan.bat", 11, mode); });
      dos_->onOpen = nullptr;
      // Opening with the same number would report "File already open" if the failed open had kept
      // it.
      openChannel("mcscan.bat", 11, ForInput);  // the number is free again
      closeChannel(11);
    }
  }
}

TEST_F(Channels, AppendOpenFailuresBecomeTheirRunErrors) {
  struct Case {
    std::optional<Failure> openFailure;
    std::optional<Failure> createFailure;
    std::string message;
  };
  // Without an open failure the real open runs and finds no new.log, so the create is tried and
  // its failure decides. With an open failure other than a missing file the create can't help, and
  // the open's own error is reported. No case succeeds, so new.log stays missing for the next one.
  const Case cases[] = {
      {std::nullopt, Failure{DosError::CannotMake}, "Too many files"},
      {std::nullopt, Failure{DosError::AccessDenied}, "Path/File access error"},
      {std::nullopt, Failure{DosError::TooManyOpenFiles}, "Path/File access error"},
      {Failure{DosError::SharingViolation}, std::nullopt, "Permission denied"},
      {Failure{DosError::TooManyOpenFiles}, std::nullopt, "Path/File access error"},
  };
  for (const auto& c : cases) {
    dos_->onOpen = [&](std::string_view, platform::OpenAccess) { return c.openFailure; };
    dos_->onCreate = [&](std::string_view) { return c.createFailure; };
    expectFatal(reportHead(c.message), [] { openChannel("new.log", 3, ForAppend); });
  }
}

TEST_F(Channels, WriteOnlyFileCannotBeAppended) {
  drive_.write("talvo-sy.log", "x");
  bool retried = false;
  // Refuses any access but Write. The second attempt with Write succeeds, yet the append still
  // fails, since the file's last bytes have to be read to find an end-of-file mark.
  dos_->onOpen = [&](std::string_view, platform::OpenAccess access) -> std::optional<Failure> {
    if (access == platform::OpenAccess::Write) {
      retried = true;
      return std::nullopt;
    }
    return Failure{DosError::AccessDenied};
  };
  expectFatal(reportHead("Path/File access error"), [] { openChannel("talvo-sy.log", 3, ForAppend); });
  EXPECT_TRUE(retried);
}

TEST_F(Channels, InputOpenFailuresBecomeTheirRunErrors) {
  struct Case {
    DosError code;
    std::string message;
  };
  // TooManyOpenFiles reads as "File not found" for input, while an append reports the same code as
  // "Path/File access error".
  const Case cases[] = {
      {DosError::FileNotFound, "File not found"},         {DosError::PathNotFound, "Path not found"},
      {DosError::AccessDenied, "Path/File access error"}, {DosError::SharingViolation, "Permission denied"},
      {DosError::LockViolation, "Permission denied"},     {DosError::TooManyOpenFiles, "File not found"},
  };
  // The file exists, so the messages can come only from the hook's codes.
  drive_.write("pktest.bat", "");
  for (const auto& c : cases) {
    dos_->onOpen = [&](std::string_view, platform::OpenAccess) -> std::optional<Failure> { return Failure{c.code}; };
    expectFatal(reportHead(c.message), [] { openChannel("pktest.bat", 12, ForInput); });
  }
}

TEST_F(Channels, NamesDifferingInCaseAreOneFile) {
  // Stored in lower case on the host and opened in upper case below.
  drive_.write("temp.fil", "7");
  openChannel("TEMP.FIL", 9, ForInput);
  EXPECT_EQ(readChars(1, 9), "7");
}

}  // namespace
}  // namespace talvo::testkit
