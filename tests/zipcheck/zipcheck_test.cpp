// The built talvo-zipcheck against real archives: every clean archive that
// the common writers make passes it, and bytes that no listed entry
// accounts for fail it where they lie, though unzip finds the archive sound.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "tests/drive/real_drive.h"
#include "tests/zipcheck/zip_builder.h"
#include "zipcheck/upload_identity.h"
#include "zipcheck/zip_layout.h"

namespace talvo::ziptest {
namespace {

using drivetest::contains;
using drivetest::Ended;
using drivetest::hostProgram;
using drivetest::runProgram;

constexpr const char* kZipcheck = TALVO_ZIPCHECK_PROGRAM;

// Ended.output carries both streams of the child: the tests below find the identity there, which
// goes to standard output, and the refusals, which go to standard error.
Ended runZipcheck(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {kZipcheck};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, testkit::environmentWith({}), "/");
}

Ended unzipTest(const std::filesystem::path& archive) {
  return runProgram({hostProgram("unzip").string(), "-t", "-qq", archive.string()}, testkit::environmentWith({}), "/");
}

// A folder to make archives in, with a few files and folders to put in them.
class Workshop {
 public:
  Workshop() {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i % 7) + " of a text that compresses well\n";
    dir_.write("a.txt", text);
    std::filesystem::create_directories(dir_.path("d/e"));
    dir_.write("d/b.txt", "small\n");
    std::filesystem::create_directory(dir_.path("empty"));
  }
  // Runs a shell script in the folder.
  Ended run(const std::string& script) const {
    // zip reads default options from the variables ZIP and ZIPOPT, so the two are named here:
    // options left over from the caller's environment would change the archives that the cases
    // describe.
    return runProgram({"/bin/sh", "-c", script}, testkit::environmentWith({}, {"ZIP", "ZIPOPT"}), dir_.root());
  }
  std::filesystem::path path(std::string_view name) const { return dir_.path(name); }
  void write(std::string_view name, std::string_view bytes) const { dir_.write(name, bytes); }
  std::string read(std::string_view name) const { return dir_.read(name); }

 private:
  testkit::TempDrive dir_;
};

// Python's zipfile writing out.zip; `stream` makes the file unseekable, so
// that every entry gets a data descriptor.
std::string python(const std::string& body, bool stream = false) {
  // RawIOBase has a tell() that raises unless a subclass supplies seek(), and zipfile takes that
  // as a sign that it cannot go back to fill in a header. Passing tell and seek on to the file
  // would lose the data descriptors.
  std::string open = stream ? "import io\n"
                              "class Stream(io.RawIOBase):\n"
                              "  def __init__(self, f): self.f = f\n"
                              "  def writable(self): return True\n"
                              "  def write(self, b): return self.f.write(b)\n"
                              "raw = open('out.zip', 'wb')\n"
                              "target = Stream(raw)\n"
                            : "target = 'out.zip'\n";
  // The quotes around EOF stop the shell from expanding anything in the script. The body has to
  // end with a newline, or the closing EOF would not stand on a line of its own.
  return "python3 - <<'EOF'\nimport zipfile\n" + open + body + "EOF\n";
}

TEST(Zipcheck, CleanArchivesOfEveryWriterPassAsTheyPassUnzip) {
  struct Case {
    const char* what;
    std::string script;  // makes out.zip
    int unzipStatus;     // what unzip -t says of it
  };
  // Indented by two blanks to stand inside the with block that each user of it opens. The doubled
  // backslash leaves an escape for Python to read, so that d/b.txt ends in a real newline; d/ is
  // an entry with no data at all.
  const std::string pyEntries =
      "  z.write('a.txt')\n"
      "  z.writestr('d/', '')\n"
      "  z.writestr('d/b.txt', 'small\\n')\n";
  // Python with zip64 forced, to a stream, puts a zip64 field in the local header, so entryEnd
  // expects descriptor sizes of 8 bytes there; the other cases with descriptors and no such field
  // have 4.
  const std::vector<Case> cases = {
      {"zip, deflated, with folders", "zip -q -r out.zip a.txt d empty", 0},
      {"zip, stored", "zip -q -0 -r out.zip a.txt d", 0},
      {"zip to a pipe: data descriptors", "zip -q -r - a.txt d | cat >out.zip", 0},
      {"zip to a pipe, stored: data descriptors", "zip -q -0 - a.txt d/b.txt | cat >out.zip", 0},
      {"zip with zip64 forced", "zip -q -fz -r out.zip a.txt d", 0},
      {"zip with an archive comment", "zip -q out.zip a.txt && echo 'A comment.' | zip -q -z out.zip", 0},
      {"bsdtar, deflated, with folders", "bsdtar -a -cf out.zip a.txt d empty", 0},
      {"bsdtar, stored", "bsdtar --format zip --options zip:compression=store -cf out.zip a.txt d", 0},
      {"Python, stored", python("with zipfile.ZipFile(target, 'w') as z:\n" + pyEntries), 0},
      {"Python, deflated", python("with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:\n" + pyEntries), 0},
      {"Python to a stream: data descriptors",
       python("with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:\n" + pyEntries, true), 0},
      {"Python with zip64 forced",
       python("with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "  with z.open('a.txt', 'w', force_zip64=True) as f: f.write(open('a.txt', 'rb').read())\n"
              "  with z.open('b.txt', 'w', force_zip64=True) as f: f.write(b'small')\n"),
       0},
      {"Python with zip64 forced, to a stream",
       python("with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "  with z.open('a.txt', 'w', force_zip64=True) as f: f.write(open('a.txt', 'rb').read())\n",
              true),
       0},
      {"Python with an archive comment",
       python("with zipfile.ZipFile(target, 'w') as z:\n" + pyEntries + "  z.comment = b'A comment.'\n"), 0},
      // unzip warns of an empty archive and says 1; nothing in it is unaccounted for.
      {"Python, empty", python("zipfile.ZipFile(target, 'w').close()\n"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case: zip adds to an out.zip that it finds, so an archive left by the
    // case before would mix into this one.
    Workshop shop;
    auto made = shop.run(c.script);
    ASSERT_EQ(made.status, 0) << made.output;

    EXPECT_EQ(unzipTest(shop.path("out.zip")).status, c.unzipStatus);
    auto checked = runZipcheck({shop.path("out.zip").string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
    // Nothing but the archive's identity (device, inode, size, change time),
    // or nothing at all for an archive written too recently to tell.
    EXPECT_TRUE(std::regex_match(checked.output, std::regex("(([0-9]+ ){3}[0-9]+\\.[0-9]{9}\n)?"))) << checked.output;
  }
}

TEST(Zipcheck, BytesNoListedEntryAccountsForFailWhereTheyLie) {
  for (const auto& c : unaccountedArchives()) {
    SCOPED_TRACE(c.what);
    Workshop shop;
    shop.write("up.zip", c.bytes);

    EXPECT_EQ(unzipTest(shop.path("up.zip")).status == 0, c.unzipPasses);
    // What unzip never lists, a reader of the local headers from a pipe finds.
    auto streamed = shop.run("cat up.zip | bsdtar -tf -");
    // Demanded only where unzip passes. The archive with the second end record is built from the
    // two text files alone, so there is no eicar.com in it to find.
    EXPECT_TRUE(!c.unzipPasses || contains(streamed.output, "eicar.com")) << streamed.output;
    auto checked = runZipcheck({shop.path("up.zip").string()});
    EXPECT_EQ(checked.status, 1) << checked.output;
    // The colon and blank after the number make it match whole. With an unlisted entry between the
    // two, readme.txt ends at 30 + 10 + 22 = 62 (header, name, data) and guide.txt begins later,
    // so check() refuses at 62.
    EXPECT_TRUE(checked.output.starts_with("talvo-zipcheck: offset " + std::to_string(c.offset) + ": "))
        << checked.output;
    EXPECT_EQ(std::count(checked.output.begin(), checked.output.end(), '\n'), 1) << checked.output;
  }
}

// What a reader of the local headers alone takes from an archive must be
// what the central directory lists: names, sizes and descriptors included.
TEST(Zipcheck, LocalHeadersThatDisagreeWithTheListingFail) {
  const Entry readme{"readme.txt", "A harmless text file.\n"};
  const Entry described{"guide.txt", std::string(300, 'g'), true, true};
  const std::string clean = ZipBuilder().add(readme).add(described).finish();
  const std::size_t guideAt = ZipBuilder::localPart(readme).size();
  // add() closes this entry with 16 bytes: signature, CRC and two sizes of 4 bytes each. Its
  // compressed size therefore begins 8 bytes into the descriptor, where a case below changes it.
  const std::size_t descriptorAt = guideAt + ZipBuilder::localPart(described).size() - 16;
  // Overwrites one byte in a copy, so that the length and all offsets stay as they were and only
  // the changed field can cause the refusal.
  auto changed = [&](std::size_t at, char byte) {
    std::string bytes = clean;
    bytes[at] = byte;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string says;
  };
  // In the first local header byte 30 begins the name and byte 22 is the lowest of the full size,
  // which goes from 22 to 88 ('X'). The prefix of the last case is 2 + 510 = 512 bytes, so its
  // entry is listed at 512 and the gap begins at 0.
  const std::vector<Case> cases = {
      {"a local name that differs", changed(30, 'R'), "offset 0: entry 1: the local header names another file"},
      {"a local size that differs", changed(22, 'X'), "offset 0: entry 1: the local header's CRC or sizes differ"},
      {"a descriptor whose size differs", changed(descriptorAt + 8, 'X'),
       "offset " + std::to_string(descriptorAt) + ": entry 2: no data descriptor that matches"},
      {"entries that overlap", drivetest::overlappingZip({"a.txt", std::string(100, 'A')}, {"a.txt", "b.txt"}),
       "overlaps the entry before it"},
      {"bytes after the end record", clean + "trailing", "comment does not end where the file ends"},
      // As bsdtar pads an archive that it writes to a pipe; unzip passes it.
      {"NUL bytes after the end record", clean + std::string(512, '\0'), "comment does not end where the file ends"},
      {"a program in front (self-extracting)", ZipBuilder("MZ" + std::string(510, '\x90')).add(readme).finish(),
       "offset 0: 512 bytes before the first entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workshop shop;
    shop.write("up.zip", c.bytes);
    auto checked = runZipcheck({shop.path("up.zip").string()});
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_TRUE(contains(checked.output, c.says)) << checked.output;
  }
}

// No cut of an archive is taken for a whole one, wherever it falls.
TEST(Zipcheck, EveryTruncationFails) {
  Workshop shop;
  auto made = shop.run(
      "zip -q -fz -r out.zip a.txt d && echo 'A comment.' | zip -q -z out.zip && "
      "zip -q -r - a.txt d | cat >stream.zip");
  ASSERT_EQ(made.status, 0) << made.output;
  for (const char* name : {"out.zip", "stream.zip"}) {
    std::string archive = shop.read(name);
    auto bytes = std::as_bytes(std::span(archive));
    // The whole archive has to pass first; if it were refused too, the refusals of its cuts would
    // prove nothing. MemorySource only views the bytes, so the string must outlive these calls.
    ASSERT_EQ(zipcheck::checkLayout(zipcheck::MemorySource(bytes)).result, zipcheck::LayoutResult::Accounted);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      auto verdict = zipcheck::checkLayout(zipcheck::MemorySource(bytes.first(size)));
      // ReadError would not do: main turns it into status 2, while a cut archive has to give 1.
      ASSERT_EQ(verdict.result, zipcheck::LayoutResult::Refused) << name << " cut to " << size;
      ASSERT_LE(verdict.offset, size);
    }
  }
}

TEST(Zipcheck, ItsOwnErrorsExitWithTwo) {
  Workshop shop;
  auto fifo = shop.path("fifo");
  // Nothing here opens the FIFO for writing, so an ordinary open for reading would wait.
  // FileSource opens without blocking and then refuses it by its type; mode 0600 lets the open
  // itself succeed.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string says;
  };
  // main takes one argument, or three that begin with --unchanged, so a.zip and b.zip are never
  // looked at and need not exist.
  const std::vector<Case> cases = {
      {"no archive named", {}, "usage: talvo-zipcheck ARCHIVE"},
      {"two archives named", {"a.zip", "b.zip"}, "usage: talvo-zipcheck ARCHIVE"},
      {"a missing file", {shop.path("missing.zip").string()}, "cannot open the archive: No such file or directory"},
      {"a folder", {shop.path("d").string()}, "cannot open the archive: not a regular file"},
      {"a FIFO, which must not hold it", {fifo.string()}, "cannot open the archive: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = runZipcheck(c.arguments);
    EXPECT_EQ(checked.status, 2);
    EXPECT_TRUE(contains(checked.output, c.says)) << checked.output;
  }
}

}  // namespace
TEST(UploadIdentity, IsOnlyTakenOfAChangeTimeBeforeTheClockTick) {
  // A write in the same tick as the reading could keep the change time.
  struct Case {
    timespec changed;
    bool taken;
  };
  const timespec clock{1000, 500};
  // Seconds decide first: 999.999999999 is earlier despite its larger nanoseconds, 1001 with none
  // is later despite its smaller ones. Within second 1000, 499 is taken while 500, equal to the
  // clock, is not.
  const std::vector<Case> cases = {
      {{999, 999999999}, true}, {{1000, 499}, true}, {{1000, 500}, false}, {{1000, 501}, false}, {{1001, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.changed.tv_sec) + "." + std::to_string(c.changed.tv_nsec));
    struct stat status {};
    status.st_dev = 7;
    status.st_ino = 42;
    status.st_size = 1234;
    status.st_ctim = c.changed;
    auto identity = talvo::zipcheck::provenIdentity(status, clock);
    EXPECT_EQ(identity.has_value(), c.taken);
    if (identity) {
      // Only the first two cases get here, so the nanoseconds are one of two texts. 499 is padded
      // to nine digits, which gives 7 42 1234 1000.000000499.
      EXPECT_EQ(*identity, "7 42 1234 " + std::to_string(c.changed.tv_sec) + "." +
                               (c.changed.tv_nsec == 499 ? "000000499" : "999999999") + "\n");
    }
  }
}

}  // namespace talvo::ziptest
