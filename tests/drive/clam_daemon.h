#pragma once

// A real ClamAV daemon of a test's own: clamd on a Unix socket in a
// temporary folder, with the default drive's bundled signatures, started
// by the constructor (which waits until it answers) and stopped by the
// destructor.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/drive/real_drive.h"
#include "tests/kit/pty_terminal.h"
#include "tests/kit/temp_drive.h"

namespace talvo::drivetest {

// Whether the daemon reports encrypted files and files over its limits.
struct ClamdSettings {
  bool alertEncrypted = true;
  bool alertExceedsMax = true;
  // The socket's host path; empty: one in the daemon's own folder.
  std::string socketPath = {};
  // A socket already listening at socketPath that this test holds, handed
  // to the daemon as a service manager hands it over (descriptor 3,
  // LISTEN_FDS and LISTEN_PID); -1: the daemon makes its own.
  int heldSocket = -1;
};

class ClamDaemon {
 public:
  using Settings = ClamdSettings;

  explicit ClamDaemon(Settings settings = {}) : socketPath_(settings.socketPath) {
    folder_.write("db/talvo.hdb", readFile(std::filesystem::path(kDriveSource) / "talvo.hdb"));
    std::filesystem::create_directory(folder_.path("tmp"));
    std::string config = "LocalSocket " + socket() + "\n" + "DatabaseDirectory " + folder_.path("db").string() + "\n" +
                         "TemporaryDirectory " + folder_.path("tmp").string() + "\n" + "LogFile " +
                         folder_.path("clamd.log").string() + "\n" +
                         "LogClean yes\n"
                         "Foreground yes\n"
                         "SelfCheck 0\n"
                         "AlertEncrypted " +
                         (settings.alertEncrypted ? "yes" : "no") + "\n" + "AlertExceedsMax " +
                         (settings.alertExceedsMax ? "yes" : "no") + "\n";
    folder_.write("clamd.conf", config);
    auto clamd = hostProgram("clamd");
    if (clamd.empty()) clamd = "/usr/sbin/clamd";
    std::string configPath = folder_.path("clamd.conf").string();
    std::string outputPath = folder_.path("output").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      setsid();
      int in = open("/dev/null", O_RDONLY);
      int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (settings.heldSocket >= 0) {
        // dup2 onto itself keeps close-on-exec: cleared either way.
        if (dup2(settings.heldSocket, 3) != 3 || fcntl(3, F_SETFD, 0) != 0) _exit(125);
        setenv("LISTEN_FDS", "1", 1);
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      }
      execl(clamd.c_str(), clamd.c_str(), "-c", configPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
    while (!answers()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("clamd ended before it answered: " + output());
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("clamd does not answer: " + output());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~ClamDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ClamDaemon(const ClamDaemon&) = delete;
  ClamDaemon& operator=(const ClamDaemon&) = delete;

  std::string socket() const { return socketPath_.empty() ? folder_.path("clamd.sock").string() : socketPath_; }

  // Sends the daemon a signal (SIGSTOP, SIGKILL, ...); a killed one is reaped.
  void signal(int number) {
    if (pid_ <= 0) return;
    ::kill(pid_, number);
    if (number == SIGKILL) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  // What the daemon logged: with LogClean, every file it scanned.
  std::string log() const { return folder_.exists("clamd.log") ? folder_.read("clamd.log") : ""; }

  // True when the daemon answers PING on its socket.
  bool answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket();
    if (path.size() >= sizeof address.sun_path) {
      close(fd);
      throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    bool pong = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      static constexpr char kPing[] = "zPING";
      if (write(fd, kPing, sizeof kPing) == static_cast<ssize_t>(sizeof kPing)) {
        char reply[16] = {};
        ssize_t got = read(fd, reply, sizeof reply - 1);
        pong = got >= 4 && std::string_view(reply, 4) == "PONG";
      }
    }
    close(fd);
    return pong;
  }

 private:
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string output() const { return folder_.exists("output") ? folder_.read("output") : ""; }

  std::string socketPath_;
  testkit::TempDrive folder_;
  pid_t pid_ = -1;
};

}  // namespace talvo::drivetest
