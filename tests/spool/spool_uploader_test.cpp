#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {
namespace {

constexpr uid_t kUploaderId = 65534;

// A hostile uploader: another account that writes its upload into the spool
// and keeps a descriptor of it open, to write through it whenever told:
//   'w' writes these bytes over the file it keeps open,
//   'o' overwrites its spool name in place (open with O_TRUNC, as an FTP
//       server's default overwrite does), making a new upload,
//   'r' waits until its spool name is free, then renames a new upload over it.
class Uploader {
 public:
  Uploader(const fs::path& upload, const std::string& first, const std::string& later, const std::string& renamed)
      : upload_(upload) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe");
    auto part = upload.parent_path() / ("." + upload.filename().string() + ".part");
    pid_ = fork();
    if (pid_ == 0) {
      close(commands[1]);
      close(answers[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(kUploaderId, kUploaderId, kUploaderId) != 0 ||
          setresuid(kUploaderId, kUploaderId, kUploaderId) != 0)
        _exit(3);
      auto writeAll = [](int fd, const std::string& bytes) {
        return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
               ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
      };
      // Written and closed (a finished upload), with a second descriptor kept.
      int writer = open(upload.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      bool ok = writer >= 0 && writeAll(writer, first);
      int kept = open(upload.c_str(), O_RDWR);
      close(writer);
      char answer = ok && kept >= 0 ? 'k' : 'e';
      if (write(answers[1], &answer, 1) != 1) _exit(4);
      char command = 0;
      while (read(commands[0], &command, 1) == 1) {
        ok = false;
        if (command == 'w') ok = writeAll(kept, later);
        if (command == 'o') {
          int fd = open(upload.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ok = fd >= 0 && writeAll(fd, later);
          if (fd >= 0) close(fd);
        }
        if (command == 'r') {
          for (int i = 0; i < 3000 && access(upload.c_str(), F_OK) == 0; ++i) usleep(10000);
          int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ok = fd >= 0 && writeAll(fd, renamed);
          if (fd >= 0) close(fd);
          ok = ok && rename(part.c_str(), upload.c_str()) == 0;
        }
        answer = ok ? 'k' : 'e';
        if (write(answers[1], &answer, 1) != 1) break;
      }
      _exit(0);
    }
    close(commands[0]);
    close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
    ready_ = answer();
  }
  ~Uploader() {
    close(commands_);
    close(answers_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  bool ready() const { return ready_; }
  // Carries out the command; true when it worked.
  bool tell(char command) { return write(commands_, &command, 1) == 1 && answer(); }

 private:
  bool answer() {
    char got = 0;
    return read(answers_, &got, 1) == 1 && got == 'k';
  }
  fs::path upload_;
  pid_t pid_ = -1;
  int commands_ = -1, answers_ = -1;
  bool ready_ = false;
};

// Waits, boundedly, until the check run makes its extraction copy TEMP.UNZ
// or its scan log MCSCAN.LOG in the drive: the check is under way then.
class CheckUnderWay {
 public:
  explicit CheckUnderWay(const fs::path& drive) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, drive.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CheckUnderWay() { close(fd_); }
  CheckUnderWay(const CheckUnderWay&) = delete;
  CheckUnderWay& operator=(const CheckUnderWay&) = delete;
  bool wait() {
    alignas(inotify_event) char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound * 5;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait = {fd_, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      ssize_t got = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len > 0 && (strcasecmp(event->name, "temp.unz") == 0 || strcasecmp(event->name, "mcscan.log") == 0))
          return true;
      }
    }
    return false;
  }

 private:
  int fd_;
};

// A spool that the uploading account may write.
void openToUploader(const Folder& spoolDir) {
  ASSERT_EQ(chown(spoolDir.path().c_str(), kUploaderId, kUploaderId), 0);
  fs::permissions(spoolDir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
}

// An uploader that writes EICAR through a descriptor it keeps, while the
// check runs and after the pass, and then overwrites its spool name: the
// archive filed is exactly the bytes checked with the drive's comment, and
// the JSON line's hashes are those of the checked and of the filed bytes.
TEST(SpoolUploader, CheckFilesTheCheckedBytesWhateverTheUploaderWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  RealDrive drive;
  Folder spoolDir, accepted, out;
  openToUploader(spoolDir);
  const std::string clean = cleanZip(), infected = infectedZip();
  Uploader uploader(spoolDir / "game.zip", clean, infected, cleanZip("renamed\n"));
  ASSERT_TRUE(uploader.ready());

  CheckUnderWay underWay(drive.root());
  Daemon check({kSpool, "check", "--json", (out / "lines.json").string(), "--accepted", accepted.path().string(),
                "--drive", drive.root().string(), (spoolDir / "game.zip").string()},
               out / "check.log", Daemon::Program);
  ASSERT_TRUE(underWay.wait()) << check.logText();
  EXPECT_TRUE(uploader.tell('w'));
  EXPECT_EQ(check.wait(), 0) << check.logText();
  EXPECT_TRUE(uploader.tell('w'));
  EXPECT_TRUE(uploader.tell('o'));

  const std::string stamped = stampedLike(clean, drive.path("comment.asi"));
  EXPECT_EQ(accepted.read("game.zip"), stamped);
  auto lines = jsonLines(out / "lines.json");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["verdict"], "passed");
  EXPECT_EQ(lines[0]["sha256"], sha256(clean));
  EXPECT_EQ(lines[0]["filed_sha256"], sha256(stamped));
  // The overwrite made a new file in the spool, which this check never saw;
  // the claim is gone.
  EXPECT_EQ(spoolDir.read("game.zip"), infected);
  EXPECT_EQ(entriesOf(drive.root()), kCleanCheckDrive);
}

// The same uploader against the watching service, which also takes each
// upload that comes by the same name while the first is under check (one
// written over it in place, one renamed over it): three checks, three JSON
// lines, and each filed archive is what its check saw.
TEST(SpoolUploader, WatchChecksEveryUploadThatTakesTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  Folder spoolDir, state, accepted, rejected, quarantine, out, defaultDrive;
  openToUploader(spoolDir);
  copyDefaultDrive(defaultDrive.path());
  Daemon daemon({spoolDir.path().string(), "--state", (state / "service").string(), "--default-drive",
                 defaultDrive.path().string(), "--talvo-command", drivetest::kTalvoCommand, "--talvo",
                 drivetest::kTalvo, "--json", (out / "lines.json").string(), "--accepted", accepted.path().string(),
                 "--rejected", rejected.path().string(), "--quarantine", quarantine.path().string()},
                out / "daemon.log");
  ASSERT_TRUE(daemon.waitForLog("watching")) << daemon.logText();
  auto lineCount = [&] { return fs::exists(out / "lines.json") ? jsonLines(out / "lines.json").size() : 0; };

  const std::string clean = cleanZip(), infected = infectedZip(), renamed = cleanZip("renamed\n");
  CheckUnderWay underWay(state / "service/drive-1");
  Uploader uploader(spoolDir / "game.zip", clean, infected, renamed);
  ASSERT_TRUE(uploader.ready());
  ASSERT_TRUE(underWay.wait()) << daemon.logText();
  EXPECT_TRUE(uploader.tell('w'));
  EXPECT_TRUE(uploader.tell('o'));
  EXPECT_TRUE(uploader.tell('r'));
  ASSERT_TRUE(daemon.waitFor([&] { return lineCount() >= 1; })) << daemon.logText();
  EXPECT_TRUE(uploader.tell('w'));
  ASSERT_TRUE(daemon.waitFor([&] { return lineCount() >= 3; })) << daemon.logText();
  EXPECT_EQ(daemon.stop(), 0);

  auto comment = fs::path(drivetest::kDriveSource) / "comment.asi";
  EXPECT_EQ(accepted.read("game.zip"), stampedLike(clean, comment));
  EXPECT_EQ(accepted.read("game.zip.1"), stampedLike(renamed, comment));
  EXPECT_EQ(quarantine.read("game.zip"), infected);
  auto lines = jsonLines(out / "lines.json");
  ASSERT_EQ(lines.size(), 3u);
  std::multiset<std::string> verdicts, hashes;
  for (const auto& line : lines) {
    EXPECT_EQ(line["file"], (spoolDir / "game.zip").string());
    verdicts.insert(std::string(line["verdict"]));
    hashes.insert(std::string(line["sha256"]));
  }
  EXPECT_EQ(lines[0]["sha256"], sha256(clean));
  EXPECT_EQ(verdicts, (std::multiset<std::string>{"passed", "passed", "infected"}));
  EXPECT_EQ(hashes, (std::multiset<std::string>{sha256(clean), sha256(renamed), sha256(infected)}));
  EXPECT_TRUE(spoolDir.names().empty());
}

}  // namespace
}  // namespace talvo::spooltest
