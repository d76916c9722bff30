#pragma once

// What the talvo-spool tests share: the uploads they feed it, a way to run
// it, its JSON lines, and what a drive must look like after every run.

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::spooltest {

using drivetest::Ended;
using drivetest::RealDrive;
using drivetest::ZipEntry;
namespace fs = std::filesystem;

inline constexpr const char* kSpool = TALVO_SPOOL_PROGRAM;

inline std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

inline std::string cleanZip(std::string_view text = "hello\n") {
  return drivetest::zipArchive({{"readme.txt", std::string(text)}});
}
inline std::string infectedZip() {
  return drivetest::zipArchive({{"readme.txt", "hi\n"}, {"eicar.com", drivetest::eicar()}});
}
inline std::string damagedZip() { return cleanZip().substr(0, 40); }
// Sound, but an entry would climb out of the work directory.
inline std::string climbingZip() { return drivetest::zipArchive({{"../../evil.txt", "x\n"}}); }
inline std::string linkZip() { return drivetest::zipArchive({drivetest::linkEntry("passwd", "/etc/passwd")}); }

// The bytes real zip makes of this archive when it stamps it with the
// comment file, as pkzip.bat does: what a passed upload must be filed as.
inline std::string stampedLike(const std::string& archive, const fs::path& comment) {
  testkit::TempDrive work;
  work.write("upload.zip", archive);
  Ended ended = drivetest::runProgram({"/bin/sh", "-c", "zip -z -q upload.zip <'" + comment.string() + "'"},
                                      {"PATH=/usr/bin:/bin"}, work.root());
  if (ended.status != 0) throw std::runtime_error("zip -z failed: " + ended.output);
  return work.read("upload.zip");
}

// A folder of the tests' own, on the same filesystem as the drives.
class Folder {
 public:
  const fs::path& path() const { return dir_.root(); }
  fs::path operator/(std::string_view name) const { return dir_.path(name); }
  void write(std::string_view name, std::string_view bytes) const { dir_.write(name, bytes); }
  std::string read(std::string_view name) const { return dir_.read(name); }
  // The names in it, "." names included.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(path())) out.insert(entry.path().filename().string());
    return out;
  }

 private:
  testkit::TempDrive dir_;
};

// A folder on another filesystem than the temporary folders, or nothing.
inline std::optional<fs::path> otherFilesystem() {
  struct stat here {
  }, there{};
  if (stat(fs::temp_directory_path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev)
    return std::nullopt;
  return fs::path("/dev/shm");
}

// A copy of the repository's default drive in `target`, whose rules let the
// tools run the built talvo-zipcheck.
inline void copyDefaultDrive(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(drivetest::kDriveSource))
    if (!entry.path().filename().string().starts_with("."))
      fs::copy_file(entry.path(), target / entry.path().filename());
  std::ifstream in(target / "confine.lst");
  std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(target / "confine.lst", std::ios::trunc) << drivetest::rulesWithZipcheck(rules);
}

// talvo-spool hands its PATH on to talvo and the tools: the built
// talvo-zipcheck is found there.
inline std::vector<std::string> spoolEnvironment() {
  return testkit::environmentWith(
      {"PATH=" + drivetest::pathWithZipcheck()},
      {"TALVO_ROOT", "COMSPEC", "TALVO_DRIVE_LOCK_FD", "UNZIP", "UNZIPOPT", "ZIP", "ZIPOPT"});
}

// talvo-spool with these arguments, in this directory, without a terminal.
inline Ended spool(std::vector<std::string> arguments, const fs::path& directory, std::vector<std::string> extra = {}) {
  arguments.insert(arguments.begin(), kSpool);
  auto environment = spoolEnvironment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  return drivetest::runProgram(arguments, environment, directory);
}

inline std::vector<nlohmann::json> jsonLines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The files of a default drive laid out afresh, and the result log: after
// every run a drive holds these and nothing else (no work directory, no
// verdict file, nothing left in its upload folder).
inline const std::set<std::string> kCleanDrive = [] {
  std::set<std::string> names = {"COMMAND.COM", "incoming", "talvo-sy.log"};
  for (const auto& entry : fs::directory_iterator(drivetest::kDriveSource))
    if (!entry.path().filename().string().starts_with(".")) names.insert(entry.path().filename().string());
  return names;
}();

// A drive that talvo-spool check used: the same, and check's default state
// folder in its root with no claim left in it.
inline const std::set<std::string> kCleanCheckDrive = [] {
  auto names = kCleanDrive;
  names.insert({".talvo-spool", ".talvo-spool/claims"});
  return names;
}();

inline std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(entry.path().lexically_relative(folder).string());
  return out;
}

// A process of the test's own: talvo-spool watch with these arguments (or,
// for Program, any program), its standard output and error in a file,
// stopped with SIGTERM at the latest when this ends.
class Daemon {
 public:
  enum Kind { Watch, Program };
  Daemon(std::vector<std::string> arguments, const fs::path& log, Kind kind = Watch) : log_(log) {
    if (kind == Watch) arguments.insert(arguments.begin(), {kSpool, "watch"});
    auto environment = spoolEnvironment();
    std::vector<char*> args, env;
    for (auto& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int in = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~Daemon() {
    if (pid_ > 0) stop();
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Waits until the condition holds or the daemon has ended; false when it ended first.
  template <typename Condition>
  bool waitFor(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound * 5;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return condition();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool waitForLog(std::string_view text) {
    return waitFor([&] { return drivetest::contains(logText(), text); });
  }
  std::string logText() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  pid_t pid() const { return pid_; }
  // The exit status, once it has ended by itself.
  int wait() { return end(false); }
  // SIGTERM, then the exit status.
  int stop() { return end(true); }

 private:
  int end(bool terminate) {
    if (pid_ > 0) {
      if (terminate) kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0) {
      }
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

  fs::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace talvo::spooltest
