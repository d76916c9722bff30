#include <gtest/gtest.h>

#include "spool/archive_comment.h"
#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

// The comment that talvo-spool expects a stamp to leave is the one real zip
// stores from that comment file: line ends, empty lines, long lines, a
// NUL, the "." that ends the input, and the default drive's own file.
TEST(ArchiveComment, StoredCommentIsWhatZipStores) {
  const std::vector<std::string> texts = {
      "",
      "one line\n",
      "no line end",
      "dos\r\nlines\r\n",
      "\n",
      "\n\nafter two empty lines\n",
      "a\n\n\nb\n\n",
      "bare CR\rinside\n",
      std::string(256, 'x') + "\n" + std::string(600, 'y') + "\nend\n",
      std::string(255, 'x') + "\n",
      std::string("before NUL\0after\nnext\n", 22),
      "kept\n.\nafter the dot\n",
      ". \n.x\n",
      "\x1a end-of-file mark\n",
      drivetest::RealDrive().read("comment.asi"),
  };
  testkit::TempDrive work;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    work.write("comment.txt", texts[i]);
    std::string stamped = stampedLike(cleanZip(), work.path("comment.txt"));
    auto stored = spool::archiveComment(stamped);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(spool::storedComment(texts[i]), *stored);
  }
  // Longer than an archive comment can be: no comment can prove it.
  EXPECT_FALSE(spool::storedComment(std::string(70000, 'z')).has_value());
}

// The comment is read from the last end record whose comment runs exactly
// to the end of the archive; anything else is no comment at all.
TEST(ArchiveComment, ArchiveCommentNeedsAnEndRecordThatEndsTheFile) {
  const std::string archive = cleanZip();
  const std::string withComment = archive.substr(0, archive.size() - 2) + std::string("\x05\x00", 2) + "hello";
  EXPECT_EQ(spool::archiveComment(archive), "");
  EXPECT_EQ(spool::archiveComment(withComment), "hello");
  // A record that claims a comment longer or shorter than what follows.
  EXPECT_FALSE(spool::archiveComment(withComment + "!").has_value());
  EXPECT_FALSE(spool::archiveComment(withComment.substr(0, withComment.size() - 1)).has_value());
  EXPECT_FALSE(spool::archiveComment("PK\x05\x06").has_value());
  // A comment that holds an end record of its own: the last record decides,
  // as for every reader that looks for it from the end.
  const std::string inner = archive.substr(archive.size() - 22);
  const std::string nested = archive.substr(0, archive.size() - 2) + std::string("\x1a\x00", 2) + inner.substr(0, 20) +
                             std::string("\x04\x00", 2) + "abcd";
  EXPECT_EQ(spool::archiveComment(nested), "abcd");
}

}  // namespace
}  // namespace talvo::spooltest
