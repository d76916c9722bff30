/*
 * Runs the DOS file interface against real host directories. A typical test lays out host entries
 * through the fixture's drive, builds a Dos over them, calls it with DOS names, and then checks
 * both the returned result or DosError and what the host now holds. Host files are often changed
 * behind the Dos object's back, so the checks also cover what it may remember between calls.
 * Handles are closed before a file's content is read back from the host. Several tests touch state
 * of the whole process, such as its current directory, signal handlers and file-size limit, so the
 * order of setting and restoring matters there.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/dos_names.h"
#include "tests/platform/drive_fixture.h"

namespace talvo::platform {
namespace {

using Files = DriveTest;

TEST_F(Files, NamesMatchWithoutRegardToCase) {
  drive.write("Sub/ReadMe.TXT", "hello");
  auto dos = makeDos();
  auto handle = dos->open("sub\\README.txt", OpenAccess::Read);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(readAll(*dos, *handle), "hello");
  EXPECT_TRUE(dos->close(*handle).ok());
  // The host path comes back in the spelling found on disk, not in the caller's: both parts of the
  // name asked for here differ from it in case.
  EXPECT_EQ(*dos->hostPath("SUB\\readme.TXT"), drive.path("Sub/ReadMe.TXT").string());
}

// Two host entries whose names differ only in case, or in trailing blanks
// and dots (which DOS drops from a name), are one DOS name: every operation
// refuses it rather than pick one, and the twins stay as they are.
TEST_F(Files, TwinNamesAreRefusedByEveryOperation) {
  struct Twins {
    const char* file1;
    const char* file2;
    const char* directory1;
    const char* directory2;
  };
  // The pairs cover case alone, an ending alone and both together. For example "a.txt." and
  // "A.TXT" both read as A.TXT, and "dir. " and "dir.." both read as DIR once their blanks and
  // dots are dropped.
  for (const Twins& twins : {Twins{"a.txt", "A.TXT", "Dir", "DIR"}, Twins{"a.txt", "a.txt ", "Dir", "dir."},
                             Twins{"a.txt.", "A.TXT", "dir ", "DIR"}, Twins{"a.txt ", "a.txt.", "dir. ", "dir.."}}) {
    SCOPED_TRACE(std::string("\"") + twins.file1 + "\" and \"" + twins.file2 + "\"");
    // Each pair gets a root of its own, because entries left from the pair before would be further
    // twins of the same names.
    testkit::TempDrive root;
    root.write(twins.file1, "one");
    root.write(twins.file2, "two");
    // This lone file gives "rename onto" a source that resolves, so its failure cannot be that of
    // a missing source.
    root.write("b.txt", "");
    // The files inside make both directories exist, and "x" is what the operation through a
    // directory asks for.
    root.write(std::string(twins.directory1) + "/x", "");
    root.write(std::string(twins.directory2) + "/y", "");
    PosixDosSettings settings;
    settings.root = root.root().string();
    auto dos = makePosixDos(settings);
    // The calls return results of different types, so each lambda reduces its own to the bare
    // DosError. They run later, in this order and on one Dos object; an operation that went
    // through would alter the drive for those after it.
    const std::vector<std::pair<const char*, std::function<DosError()>>> operations = {
        {"open", [&] { return dos->open("a.txt", OpenAccess::Read).error(); }},
        {"open with a trailing blank", [&] { return dos->open("a.txt ", OpenAccess::Read).error(); }},
        {"open with a trailing dot", [&] { return dos->open("A.TXT.", OpenAccess::Read).error(); }},
        {"create", [&] { return dos->create("A.txt").error(); }},
        {"delete", [&] { return dos->deleteFile("A.TXT").error(); }},
        {"rename from", [&] { return dos->rename("a.txt", "b.txt").error(); }},
        {"rename onto", [&] { return dos->rename("b.txt", "A.TXT").error(); }},
        {"attributes", [&] { return dos->attributes("a.TXT").error(); }},
        {"set attributes", [&] { return dos->setAttributes("A.txt", kReadOnly).error(); }},
        {"host path", [&] { return dos->hostPath("a.txt").error(); }},
        {"find", [&] { return dos->findFiles("a.txt").error(); }},
        {"execute", [&] { return dos->execute("A.TXT", std::string("\0\r", 2), {}).error(); }},
        {"through a directory", [&] { return dos->open("dir\\x", OpenAccess::Read).error(); }},
        {"change directory", [&] { return dos->changeDirectory("DIR").error(); }},
        {"remove directory", [&] { return dos->removeDirectory("dir").error(); }},
        {"make directory", [&] { return dos->makeDirectory("Dir").error(); }},
    };
    for (const auto& [what, operation] : operations) EXPECT_EQ(operation(), DosError::AccessDenied) << what;
    // A wildcard lists both, each under the one DOS name they share.
    auto listed = dos->findFiles("A*.*");
    // The pattern A*.* leaves out b.txt, so two entries are exactly the twins.
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    // The comparison ignores case because the listing may spell a twin either way, but it does not
    // forgive an ending: "a.txt." listed with its dot would fail.
    EXPECT_TRUE(equalNoCase((*listed)[0].name, "A.TXT")) << (*listed)[0].name;
    EXPECT_TRUE(equalNoCase((*listed)[1].name, "A.TXT")) << (*listed)[1].name;
    // Unchanged contents show that the refused create emptied neither twin and that the refused
    // delete and renames moved neither.
    EXPECT_EQ(root.read(twins.file1), "one");
    EXPECT_EQ(root.read(twins.file2), "two");
    EXPECT_TRUE(std::filesystem::exists(root.path(std::string(twins.directory1) + "/x")));
  }
}

// A host entry alone is reached by the DOS name it reads as, whatever the
// case and the trailing blanks and dots of either.
TEST_F(Files, ALoneNameIsReachedWithoutItsTrailingBlanksAndDots) {
  for (const char* hostName : {"a.zip ", "a.zip.", "A.ZIP", "a.zip. .", "A.Zip  "}) {
    // The last name goes down into INCOMING and back up, so the ending is dropped also after a
    // path with a parent step.
    for (const char* dosName : {"A.ZIP", "a.zip ", "a.Zip.", "INCOMING\\..\\a.zip . "}) {
      SCOPED_TRACE(std::string("host \"") + hostName + "\", DOS \"" + dosName + "\"");
      // Every round ends by deleting the host file, so each of the 5 x 4 combinations starts from
      // a fresh drive.
      testkit::TempDrive root;
      root.write(hostName, "bytes");
      root.write("incoming/keep", "");
      PosixDosSettings settings;
      settings.root = root.root().string();
      auto dos = makePosixDos(settings);
      // The host path must keep the blanks and dots of the real entry, since without them it would
      // name a file that is not there.
      EXPECT_EQ(*dos->hostPath(dosName), root.path(hostName).string());
      auto handle = dos->open(dosName, OpenAccess::Read);
      ASSERT_TRUE(handle.ok());
      EXPECT_EQ(readAll(*dos, *handle), "bytes");
      EXPECT_TRUE(dos->close(*handle).ok());
      for (const char* pattern : {"*.ZIP", "A.ZIP", "a.zip."}) {
        auto listed = dos->findFiles(pattern);
        ASSERT_TRUE(listed.ok()) << pattern;
        ASSERT_EQ(listed->size(), 1u) << pattern;
        // A listing drops the ending but may keep the host's case, so "a.zip. ." must come out as
        // some spelling of A.ZIP; upperCase evens out the rest.
        EXPECT_EQ(upperCase((*listed)[0].name), "A.ZIP") << pattern;
        EXPECT_EQ((*listed)[0].size, 5u);
      }
      EXPECT_TRUE(dos->deleteFile(dosName).ok());
      // The delete must have removed the entry under its host spelling, ending included.
      EXPECT_FALSE(root.exists(hostName));
    }
  }
}

// In a folder of thousands of entries every name is found, and twins among
// them are refused, however the names fall in the index.
TEST_F(Files, EveryNameOfALargeFolderIsFoundAndItsTwinsRefused) {
  constexpr int kNames = 3000;
  for (int i = 0; i < kNames; ++i) drive.write("big/n" + std::to_string(i) + ".txt", std::to_string(i));
  // Every hundredth name gets a twin, 30 in all: "N100.TXT." differs from "n100.txt" in case and
  // in its last dot, and both read as N100.TXT.
  for (int i = 0; i < kNames; i += 100) drive.write("big/N" + std::to_string(i) + ".TXT.", "twin");
  auto dos = makeDos();
  for (int i = 0; i < kNames; ++i) {
    std::string name = "BIG\\N" + std::to_string(i) + ".TXT";
    auto handle = dos->open(name, OpenAccess::Read);
    // The numbers divisible by 100 are those given a twin above. They yield no handle, so the
    // round ends here without reading or closing.
    if (i % 100 == 0) {
      EXPECT_EQ(handle.error(), DosError::AccessDenied) << name;
      continue;
    }
    ASSERT_TRUE(handle.ok()) << name;
    // Each file holds its own number, so the content proves that the lookup hit the right entry
    // and not another one of the index.
    EXPECT_EQ(readAll(*dos, *handle), std::to_string(i));
    EXPECT_TRUE(dos->close(*handle).ok());
  }
  // The files run from 0 to 2999, so 3000 is the first number without one, and a miss in a large
  // folder must still be reported as a miss.
  EXPECT_EQ(dos->open("BIG\\N3000.TXT", OpenAccess::Read).error(), DosError::FileNotFound);
}

// DOS drops the ending from a new name as well: what is made is the plain
// name, and a name that an entry already reads as is that entry, so no twin
// is ever made.
TEST_F(Files, NewNamesAreMadeWithoutTrailingBlanksAndDots) {
  // The entry on disk has a trailing blank, so it already reads as OLD.TXT and takes up that name
  // for the calls further down.
  drive.write("old.txt ", "old");
  auto dos = makeDos();
  auto handle = dos->create("NEW.TXT. ");
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(dos->close(*handle).ok());
  EXPECT_TRUE(drive.exists("new.txt"));
  EXPECT_TRUE(dos->makeDirectory("FOLDER.").ok());
  EXPECT_TRUE(std::filesystem::is_directory(drive.path("folder")));
  // The target of a rename loses its ending in the same way, and its directory is the one just
  // made from "FOLDER.".
  EXPECT_TRUE(dos->rename("new.txt", "FOLDER\\MOVED.TXT ").ok());
  EXPECT_TRUE(drive.exists("folder/moved.txt"));

  // Creating a name that an entry already reads as empties and reuses that entry: the new content
  // lands in "old.txt " and no "old.txt" appears beside it.
  handle = dos->create("OLD.TXT");
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dos->write(*handle, std::string_view("new")).ok());
  EXPECT_TRUE(dos->close(*handle).ok());
  EXPECT_EQ(drive.read("old.txt "), "new");
  EXPECT_FALSE(drive.exists("old.txt"));
  // The file "old.txt " holds the name against a directory and against a rename too, although no
  // host entry is spelled exactly as asked.
  EXPECT_EQ(dos->makeDirectory("old.txt.").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->rename("FOLDER\\MOVED.TXT", "old.txt").error(), DosError::AccessDenied);
  // A component that is nothing but blanks and dots names nothing.
  EXPECT_EQ(dos->create("...").error(), DosError::PathNotFound);
  // MOVED.TXT still stands in FOLDER after the refused rename, so the middle component alone
  // causes the error. " ." must not pass for the "." that means the same directory.
  EXPECT_EQ(dos->open("FOLDER\\ .\\MOVED.TXT", OpenAccess::Read).error(), DosError::PathNotFound);
}

// The index of a directory read earlier is never taken for what it holds now.
TEST_F(Files, EntriesMadeOrRemovedByOthersAreSeenAtOnce) {
  // One Dos object lives through all rounds, so an index it kept from an earlier lookup could be
  // used again in a later one.
  auto dos = makeDos();
  for (int round = 0; round < 10; ++round) {
    // Long enough for the directory's times to be trusted for the reading
    // that follows, which the change after it must still outdate.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // This lookup comes before the write on purpose: it reads the directory while the name is
    // missing, which is the knowledge that must not outlive the next line.
    EXPECT_EQ(dos->open("NEW.TXT", OpenAccess::Read).error(), DosError::FileNotFound) << round;
    drive.write("New.txt", "x");
    auto handle = dos->open("new.TXT", OpenAccess::Read);
    ASSERT_TRUE(handle.ok()) << round;
    EXPECT_TRUE(dos->close(*handle).ok());
    // On a host that tells case apart this is a second file beside New.txt, so the name that
    // opened a moment ago must now be refused.
    drive.write("NEW.TXT", "twin");
    EXPECT_EQ(dos->open("new.txt", OpenAccess::Read).error(), DosError::AccessDenied) << round;
    // Removing both twins is one more change from outside, and it restores the empty state on
    // which the next round's FileNotFound depends.
    std::filesystem::remove(drive.path("New.txt"));
    std::filesystem::remove(drive.path("NEW.TXT"));
  }
}

TEST_F(Files, NewNamesAreCreatedInLowerCase) {
  drive.write("Dir/keep", "");
  auto dos = makeDos();
  auto handle = dos->create("DIR\\NEW.TXT");
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dos->write(*handle, std::string_view("data")).ok());
  EXPECT_TRUE(dos->close(*handle).ok());
  // Only the new component is put in lower case; the existing directory keeps its host spelling
  // "Dir".
  EXPECT_EQ(drive.read("Dir/new.txt"), "data");
  EXPECT_TRUE(dos->makeDirectory("\\NEWDIR").ok());
  EXPECT_TRUE(std::filesystem::is_directory(drive.path("newdir")));
  // The target has no directory part, so it is taken from the current directory, the root, and the
  // file moves up out of DIR.
  EXPECT_TRUE(dos->rename("DIR\\NEW.TXT", "RENAMED.TXT").ok());
  EXPECT_EQ(drive.read("renamed.txt"), "data");
}

TEST_F(Files, NothingClimbsAboveTheRoot) {
  auto dos = makeDos();
  // A parent step at the root is an error. It is not dropped, which would turn this name into a
  // lookup of ETC\PASSWD inside the drive.
  EXPECT_EQ(dos->open("..\\..\\etc\\passwd", OpenAccess::Read).error(), DosError::PathNotFound);
  EXPECT_EQ(dos->changeDirectory("..").error(), DosError::PathNotFound);
  EXPECT_EQ(dos->hostPath("\\..").error(), DosError::PathNotFound);
  // X goes one level down and the first ".." back to the root, so the second one would leave it.
  EXPECT_EQ(dos->hostPath("X\\..\\..").error(), DosError::PathNotFound);
  // Here the steps cancel out and leave Y at the root; the path of a name still to be made is
  // given in lower case.
  EXPECT_EQ(*dos->hostPath("X\\..\\Y"), drive.path("y").string());
}

TEST_F(Files, LinksOutOfTheDriveAreNeverFollowed) {
  outside.write("secret.txt", "secret");
  outside.write("dir/inner.txt", "inner");
  link(outside.path("secret.txt"), "outfile");
  link(outside.path("dir"), "outdir");
  // The target lies inside the drive but does not exist, so a create that followed the link would
  // make the file "nowhere".
  link(drive.path("nowhere"), "dangling");
  auto dos = makeDos();

  struct Operation {
    const char* what;
    std::function<Failure()> call;
  };
  // A success becomes InvalidFunction, which differs from the AccessDenied expected below, so an
  // operation that wrongly goes through shows up as a mismatch under its own name.
  auto failureOf = [](auto result) { return result.ok() ? Failure{DosError::InvalidFunction} : result.failure(); };
  const std::vector<Operation> operations = {
      {"open", [&] { return failureOf(dos->open("OUTFILE", OpenAccess::Read)); }},
      {"open through", [&] { return failureOf(dos->open("OUTDIR\\INNER.TXT", OpenAccess::Read)); }},
      {"open dangling", [&] { return failureOf(dos->open("DANGLING", OpenAccess::Read)); }},
      {"create", [&] { return failureOf(dos->create("OUTFILE")); }},
      {"create dangling", [&] { return failureOf(dos->create("DANGLING")); }},
      {"delete", [&] { return failureOf(dos->deleteFile("OUTFILE")); }},
      {"rename from", [&] { return failureOf(dos->rename("OUTFILE", "MINE")); }},
      {"rename to", [&] { return failureOf(dos->rename("NEW.TXT", "OUTDIR\\STOLEN")); }},
      {"attributes", [&] { return failureOf(dos->attributes("OUTFILE")); }},
      {"set attributes", [&] { return failureOf(dos->setAttributes("OUTFILE", kReadOnly)); }},
      {"chdir", [&] { return failureOf(dos->changeDirectory("OUTDIR")); }},
      {"find inside", [&] { return failureOf(dos->findFiles("OUTDIR\\*.*")); }},
      {"host path", [&] { return failureOf(dos->hostPath("OUTFILE")); }},
      {"execute", [&] { return failureOf(dos->execute("OUTFILE", "\0\r", {})); }},
  };
  // This is the source for "rename to", so that the refusal concerns the target beyond the link.
  // It is also the one entry the listing at the end should show.
  drive.write("new.txt", "");
  for (const auto& operation : operations) {
    EXPECT_EQ(operation.call(), Failure{DosError::AccessDenied}) << operation.what;
  }
  // The errors alone do not prove that nothing happened, so the target's content, the link, the
  // outside directory and the target's write permission are checked as well. Setting read-only
  // through the link would have cleared that permission.
  EXPECT_EQ(outside.read("secret.txt"), "secret");
  EXPECT_TRUE(drive.exists("outfile"));
  EXPECT_FALSE(outside.exists("dir/stolen"));
  EXPECT_EQ(std::filesystem::status(outside.path("secret.txt")).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::owner_write);

  auto all = dos->findFiles("*.*");
  ASSERT_TRUE(all.ok());
  // The three links are left out of the listing altogether, so a program that walks *.* does not
  // meet names it cannot open.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().name, "new.txt");
}

TEST_F(Files, LinksInsideTheDriveAreFollowed) {
  drive.write("real/file.txt", "inside");
  // A relative link target is resolved from the directory that holds the link, so "real" stays
  // within the drive.
  std::filesystem::create_symlink("real", drive.path("alias"));
  auto dos = makeDos();
  auto handle = dos->open("ALIAS\\FILE.TXT", OpenAccess::Read);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(readAll(*dos, *handle), "inside");
  EXPECT_TRUE(dos->close(*handle).ok());
  EXPECT_TRUE(dos->changeDirectory("ALIAS").ok());
  // The current directory keeps the name it was reached by, not that of the directory behind the
  // link.
  EXPECT_EQ(*dos->currentDirectory(), "ALIAS");
}

// The tests run as root, for whom the kernel ignores a missing write bit:
// the refusal must come from the platform itself.
TEST_F(Files, ReadOnlyAttributeIsHonoured) {
  drive.write("locked.txt", "keep");
  auto dos = makeDos();
  ASSERT_TRUE(dos->setAttributes("LOCKED.TXT", kReadOnly).ok());
  // kArchive comes back although only kReadOnly was set; clearing everything with 0 further down
  // still leaves it.
  EXPECT_EQ(*dos->attributes("LOCKED.TXT"), kReadOnly | kArchive);
  EXPECT_EQ(dos->open("LOCKED.TXT", OpenAccess::Write).error(), DosError::AccessDenied);
  EXPECT_EQ(dos->open("LOCKED.TXT", OpenAccess::ReadWrite).error(), DosError::AccessDenied);
  EXPECT_EQ(dos->create("LOCKED.TXT").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->deleteFile("LOCKED.TXT").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->rename("LOCKED.TXT", "OTHER.TXT").error(), DosError::AccessDenied);
  EXPECT_EQ(drive.read("locked.txt"), "keep");

  // Read-only blocks changes, not reading, so the same file still opens for Read.
  auto reading = dos->open("LOCKED.TXT", OpenAccess::Read);
  ASSERT_TRUE(reading.ok());
  EXPECT_TRUE(dos->close(*reading).ok());

  // Clearing the attribute must lift the refusal, or a locked file could not be deleted through
  // DOS at all.
  ASSERT_TRUE(dos->setAttributes("LOCKED.TXT", 0).ok());
  EXPECT_EQ(*dos->attributes("LOCKED.TXT"), kArchive);
  EXPECT_TRUE(dos->deleteFile("LOCKED.TXT").ok());
  EXPECT_FALSE(drive.exists("locked.txt"));
}

TEST_F(Files, CreateWithReadOnlyAttributeStillGivesAWritableHandle) {
  auto dos = makeDos();
  auto handle = dos->create("RO.TXT", kReadOnly);
  ASSERT_TRUE(handle.ok());
  // The attribute binds later opens, not the handle that create returns, so a program can still
  // fill the file it has just made read-only.
  EXPECT_EQ(*dos->write(*handle, std::string_view("x")), 1u);
  EXPECT_TRUE(dos->close(*handle).ok());
  EXPECT_EQ(*dos->attributes("RO.TXT"), kReadOnly | kArchive);
}

TEST_F(Files, ErrorsAreDosCodes) {
  drive.write("dir/full/file", "");
  drive.write("plain", "");
  auto dos = makeDos();
  // A missing last component is FileNotFound, while a missing one before it, or a plain file used
  // as a directory, is PathNotFound.
  EXPECT_EQ(dos->open("MISSING.TXT", OpenAccess::Read).error(), DosError::FileNotFound);
  EXPECT_EQ(dos->open("NODIR\\FILE", OpenAccess::Read).error(), DosError::PathNotFound);
  EXPECT_EQ(dos->open("PLAIN\\FILE", OpenAccess::Read).error(), DosError::PathNotFound);
  EXPECT_EQ(dos->open("DIR", OpenAccess::Read).error(), DosError::AccessDenied);
  EXPECT_EQ(dos->open("D:\\FILE", OpenAccess::Read).error(), DosError::InvalidDrive);
  EXPECT_EQ(dos->makeDirectory("DIR").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->makeDirectory("PLAIN").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->makeDirectory("NODIR\\NEW").error(), DosError::PathNotFound);
  // FULL holds a file, and a directory that is not empty is refused with AccessDenied, not with a
  // code of its own.
  EXPECT_EQ(dos->removeDirectory("DIR\\FULL").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->removeDirectory("NODIR").error(), DosError::PathNotFound);
  EXPECT_EQ(dos->removeDirectory("PLAIN").error(), DosError::PathNotFound);
  EXPECT_EQ(dos->deleteFile("DIR").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->deleteFile("MISSING").error(), DosError::FileNotFound);
  EXPECT_EQ(dos->rename("PLAIN", "DIR").error(), DosError::AccessDenied);
  EXPECT_EQ(dos->changeDirectory("PLAIN").error(), DosError::PathNotFound);
  ASSERT_TRUE(dos->changeDirectory("DIR\\FULL").ok());
  // FULL is both current and not empty. CurrentDirectory must win, so that check has to come
  // before the one for contents.
  EXPECT_EQ(dos->removeDirectory("\\DIR\\FULL").error(), DosError::CurrentDirectory);
  // A directory above the current one still holds it: not empty.
  EXPECT_EQ(dos->removeDirectory("\\DIR").error(), DosError::AccessDenied);
  EXPECT_TRUE(drive.exists("dir/full/file"));
}

TEST_F(Files, DevicesAreFoundInEveryDirectory) {
  drive.write("sub/x", "");
  auto dos = makeDos();
  // An extension, a colon or a directory in front does not hide the device: "nul.txt" is NUL as
  // well, not a file of that name.
  for (const char* name : {"NUL", "nul.txt", "SUB\\Nul", "\\SUB\\NUL.BAT", "NUL:"}) {
    auto handle = dos->open(name, OpenAccess::Write);
    ASSERT_TRUE(handle.ok()) << name;
    // The device discards the bytes but reports all 4 as written; a smaller count would look like
    // a full disk.
    EXPECT_EQ(*dos->write(*handle, std::string_view("gone")), 4u) << name;
    EXPECT_TRUE(dos->close(*handle).ok());
  }
  auto created = dos->create("SUB\\NUL");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(dos->close(*created).ok());
  // Creating a device name must open the device and leave no host file behind.
  EXPECT_FALSE(drive.exists("sub/nul"));
  EXPECT_TRUE(dos->attributes("SUB\\NUL").ok());
  // The directory part is still checked: NUL is found in SUB, which exists, but not in MISSING.
  EXPECT_EQ(dos->attributes("MISSING\\NUL").error(), DosError::PathNotFound);
  EXPECT_TRUE(dos->findFiles("SUB\\NUL").ok());
  EXPECT_EQ(dos->findFiles("MISSING\\NUL").error(), DosError::PathNotFound);
  EXPECT_EQ(*dos->hostPath("nul"), "/dev/null");
}

TEST_F(Files, FindFilesListsMatchesInNameOrder) {
  // The same 5 bytes go into every file, which is the size checked for README.TXT below.
  for (const char* name : {"readme.txt", "Setup.EXE", "noext", "archive.tar.gz", "sub/inner.txt"})
    drive.write(name, "12345");
  auto dos = makeDos();
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.*", {"Setup.EXE", "archive.tar.gz", "noext", "readme.txt", "sub"}},
      {"*", {"noext", "sub"}},
      {"*.TXT", {"readme.txt"}},
      {"SETUP.EX?", {"Setup.EXE"}},
      {"?????.*", {"Setup.EXE", "noext", "sub"}},
      {"README.TXT", {"readme.txt"}},
      {"SUB\\*.*", {"inner.txt"}},
      {"\\sub\\I*.T?T", {"inner.txt"}},
  };
  for (const auto& c : cases) {
    auto found = dos->findFiles(c.pattern);
    ASSERT_TRUE(found.ok()) << c.pattern;
    std::vector<std::string> names;
    for (const auto& entry : *found) names.push_back(entry.name);
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  auto one = dos->findFiles("SUB");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->front().attributes, kDirectory);
  auto file = dos->findFiles("README.TXT");
  EXPECT_EQ(file->front().size, 5u);
  EXPECT_EQ(file->front().attributes, kArchive);
  // An existing directory without a match gives NoMoreFiles, and a missing directory gives
  // PathNotFound, so a caller can tell the two apart.
  EXPECT_EQ(dos->findFiles("*.BAT").error(), DosError::NoMoreFiles);
  EXPECT_EQ(dos->findFiles("MISSING\\*.*").error(), DosError::PathNotFound);
}

TEST_F(Files, CurrentDirectoryIsInCapitalsAndMovesTheHostProcess) {
  drive.write("Sub/Deeper/file", "");
  auto dos = makeDos();
  // The root is the empty string, and deeper directories carry neither a drive letter nor a
  // leading backslash.
  EXPECT_EQ(*dos->currentDirectory(), "");
  ASSERT_TRUE(dos->changeDirectory("sub\\deeper").ok());
  EXPECT_EQ(*dos->currentDirectory(), "SUB\\DEEPER");
  // The host process moves along, and into the directory's real spelling, while DOS reports it in
  // capitals.
  EXPECT_EQ(std::filesystem::current_path(), drive.path("Sub/Deeper"));
  EXPECT_TRUE(dos->attributes("FILE").ok());
  ASSERT_TRUE(dos->changeDirectory("..").ok());
  EXPECT_EQ(*dos->currentDirectory(), "SUB");
  EXPECT_EQ(dos->currentDrive(), 'C');
}

TEST_F(Files, InitialDirectoryComesFromTheSettings) {
  drive.write("work/x", "");
  PosixDosSettings settings;
  settings.currentDirectory = "work";
  auto dos = makeDos(settings);
  EXPECT_EQ(*dos->currentDirectory(), "WORK");
  // A directory that is gone stays current: what is done in it fails as in
  // a missing directory, and nothing goes on in the root instead.
  settings.currentDirectory = "GONE\\sub";
  auto gone = makeDos(settings);
  EXPECT_EQ(*gone->currentDirectory(), "GONE\\SUB");
  EXPECT_EQ(gone->open("x", OpenAccess::Read).error(), DosError::PathNotFound);
}

TEST_F(Files, ReadWriteSeekAndHandles) {
  auto dos = makeDos();
  auto handle = dos->create("DATA.BIN");
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(*dos->write(*handle, std::string_view("0123456789")), 10u);
  // Four bytes back from the end of 10 is position 6; seek returns the new position counted from
  // the start.
  EXPECT_EQ(*dos->seek(*handle, -4, SeekOrigin::End), 6u);
  EXPECT_EQ(readAll(*dos, *handle), "6789");
  // The handle serves directly as a host descriptor here. The close-on-exec flag keeps it from
  // leaking into programs started later, and a duplicate needs it set anew because the flag
  // belongs to the descriptor, not to the open file.
  EXPECT_NE(::fcntl(*handle, F_GETFD) & FD_CLOEXEC, 0);

  auto copy = dos->duplicate(*handle);
  ASSERT_TRUE(copy.ok());
  EXPECT_NE(::fcntl(*copy, F_GETFD) & FD_CLOEXEC, 0);
  auto other = dos->create("OTHER.BIN");
  ASSERT_TRUE(other.ok());
  // The copy stood for DATA.BIN and now stands for OTHER.BIN, so the text written through it must
  // land there.
  ASSERT_TRUE(dos->forceDuplicate(*other, *copy).ok());
  EXPECT_EQ(*dos->write(*copy, std::string_view("via copy")), 8u);
  EXPECT_TRUE(dos->close(*copy).ok());
  EXPECT_TRUE(dos->close(*other).ok());
  EXPECT_TRUE(dos->close(*handle).ok());
  EXPECT_EQ(drive.read("other.bin"), "via copy");
  // Nothing was opened since the handle was closed, so its number is not in use again and the
  // second close must fail.
  EXPECT_EQ(dos->close(*handle).error(), DosError::InvalidHandle);
}

// A write past the file-size limit is a full disk: a short count, no error,
// and the process lives on.
TEST_F(Files, WritePastTheSizeLimitGivesAShortCount) {
  auto dos = makeDos();
  auto handle = dos->create("BIG.TXT");
  ASSERT_TRUE(handle.ok());
  // Writing beyond the limit raises SIGXFSZ, which by default ends the process, so the handlers
  // must be in place before the write.
  dos->installHandlers();
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // again.
  limited.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit leaves room for 10 of the 20 bytes. It is put back right after this call and before
  // any ASSERT, which could leave the test early with the limit still on for the whole process.
  auto written = dos->write(*handle, std::string_view("01234567890123456789"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  dos->restoreHandlers();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 10u);
  EXPECT_TRUE(dos->close(*handle).ok());
}

TEST_F(Files, WriteToAFullDeviceGivesAShortCount) {
  auto dos = makeDos();
  // Writes to /dev/full fail with ENOSPC, so no byte fits: the result is a success with a count of
  // 0, not an error.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto written = dos->write(static_cast<FileHandle>(full), std::string_view("lost"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 0u);
  EXPECT_TRUE(dos->close(static_cast<FileHandle>(full)).ok());
}

TEST_F(Files, MemoryBlockCanBeResizedWithinTheTotal) {
  PosixDosSettings settings;
  settings.memoryParagraphs = 0x2000;
  auto dos = makeDos(settings);
  EXPECT_EQ(dos->programParagraphs(), 0x2000u);
  // The program owns all memory at first, so nothing is free until it shrinks its block: 0x2000 -
  // 0x800 leaves 0x1800 paragraphs.
  EXPECT_EQ(dos->largestFreeBlock(), 0u);
  ASSERT_TRUE(dos->resizeProgramBlock(0x800).ok());
  EXPECT_EQ(dos->largestFreeBlock(), 0x1800u);
  // One paragraph more than the total is refused, and the block keeps the size it had.
  EXPECT_EQ(dos->resizeProgramBlock(0x2001).error(), DosError::NotEnoughMemory);
  EXPECT_EQ(dos->programParagraphs(), 0x800u);
}

TEST_F(Files, ClockAndSystemFacts) {
  PosixDosSettings settings;
  settings.tail = "  foo.zip";
  settings.version = {3, 30};
  auto dos = makeDos(settings);
  // Leading blanks are part of the tail and stay; a carriage return is added, but no count byte
  // stands in front.
  EXPECT_EQ(dos->commandTail(), "  foo.zip\r");
  EXPECT_EQ(dos->version().major, 3);
  EXPECT_EQ(dos->version().minor, 30);
  auto date = dos->date();
  auto time = dos->time();
  // The clock moves between runs, so only the ranges of its fields can be checked.
  EXPECT_GE(date.year, 2000);
  EXPECT_TRUE(date.month >= 1 && date.month <= 12);
  EXPECT_TRUE(date.day >= 1 && date.day <= 31);
  EXPECT_LT(time.hour, 24);
  EXPECT_LT(time.hundredths, 100);
}

}  // namespace
}  // namespace talvo::platform
