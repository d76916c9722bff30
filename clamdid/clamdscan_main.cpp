// talvo-clamdscan [--known KNOWN] CONFIG PATH...: has the clamd that
// listens on the LocalSocket of the clamd configuration file CONFIG scan
// each PATH (a file, or a folder and everything beneath it) by handing it
// the open files, and reports as the drive's batch files read it:
//   - one line "PATH: SIGNATURE FOUND" on standard output for each finding,
//     and "PATH: MESSAGE ERROR" for a file the daemon could not scan, PATH
//     the file's absolute path with every link resolved;
//   - "PATH: Failed to open file" on standard output for a file that cannot
//     be opened;
//   - on standard error, "ERROR: ..." for a path that cannot be had, for
//     anything that is neither a regular file nor a folder (a link, a FIFO,
//     a device, a socket: none is followed or skipped), and for a daemon
//     that cannot be reached or stops answering; a folder's walk ends at
//     the first of the latter;
//   - exit status 1 when anything was found, else 2 when anything went
//     wrong, else 0. A CONFIG that names no socket is status 2 with no
//     message.
// Each file is a connection of its own: the daemon answers one scan and
// closes it.
// With --known, only the daemon whose identity (as talvo-clamdid writes it)
// the file KNOWN holds scans, the daemon once proven fit: when another
// answers, or none does, or its identity cannot be read, the tool exits 3
// before it scans or prints anything. The identity is that of the
// connection that scans the first file, and every later connection must
// have the same, else the scan ends with an error.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clamdid/clamd_config.h"
#include "clamdid/daemon_connection.h"
#include "clamdid/daemon_identity.h"
#include "posix/unique_fd.h"

namespace {

using talvo::clamd::DaemonConnection;
using talvo::clamd::ScanAnswer;

constexpr int kClean = 0;
constexpr int kFound = 1;
constexpr int kError = 2;
constexpr int kNotKnown = 3;

// A path opened for the scan: O_NOFOLLOW, so that a link is never
// followed, and O_NONBLOCK, so that a FIFO put in a regular file's place
// cannot hold the open; a regular file's descriptor is made blocking again
// before the daemon reads it.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

void printOut(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }
void printError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

class Scan {
 public:
  explicit Scan(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // Connects for the first file and keeps the connection when the daemon
  // that took it has this identity; false, and no connection kept, when it
  // has another or none answers.
  bool connectToKnown(const std::string& identity) {
    auto daemon = std::make_unique<DaemonConnection>(socketPath_);
    auto pid = daemon->peerProcess();
    if (!pid || talvo::clamd::processIdentity(*pid) != identity) return false;
    identity_ = identity;
    first_ = std::move(daemon);
    return true;
  }

  // Scans one PATH of the command line.
  void scanArgument(const std::string& argument) {
    std::string shown = absolute(argument);
    struct stat info {};
    if (::lstat(argument.c_str(), &info) != 0) return cannotAccess(shown);
    if (S_ISLNK(info.st_mode)) return unsupported(shown);
    if (S_ISDIR(info.st_mode)) {
      talvo::posix::UniqueFd folder(::open(argument.c_str(), kOpenFlags | O_DIRECTORY));
      if (!folder) return cannotAccess(shown);
      if (!walk(folder.get(), shown, resolved(argument))) printError("LibClamAV Error: File tree walk aborted.\n");
      return;
    }
    if (!S_ISREG(info.st_mode)) return unsupported(shown);
    scanFile(AT_FDCWD, argument, shown, resolved(argument));
  }

  // kFound, kError or kClean, in that order of precedence.
  int status() const { return found_ ? kFound : failed_ ? kError : kClean; }

 private:
  // The path as the lines show it: made absolute from the working
  // directory, without trailing slashes.
  static std::string absolute(const std::string& argument) {
    std::string path = argument;
    if (path.empty() || path.front() != '/') {
      std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
      path = joined(here ? here.get() : "", argument);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }

  void cannotAccess(const std::string& shown) {
    printError("ERROR: Can't access file " + shown + "\n");
    failed_ = true;
  }
  void unsupported(const std::string& shown) {
    printError("ERROR: " + shown + ": Not supported file type\n");
    failed_ = true;
  }

  struct DirectoryCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
  };

  struct Entry {
    std::string name;
    ino_t inode;
    unsigned char type;
  };

  // The entries of a folder but "." and "..", in the order of their inode
  // numbers; none when the folder cannot be read.
  static std::optional<std::vector<Entry>> entries(int folder) {
    int fd = ::dup(folder);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(fd));
    if (!stream) {
      ::close(fd);
      return std::nullopt;
    }
    std::vector<Entry> list;
    errno = 0;
    while (dirent* entry = ::readdir(stream.get())) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") list.push_back({std::string(name), entry->d_ino, entry->d_type});
      errno = 0;
    }
    if (errno != 0) return std::nullopt;
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.inode < b.inode; });
    return list;
  }

  // Scans what the folder holds: its files first, then its folders, each in
  // the order of their inode numbers, depth first. False when the daemon
  // could not be reached or stopped answering: the walk ends there.
  bool walk(int folder, const std::string& shown, const std::string& real) {
    auto list = entries(folder);
    if (!list) {
      cannotAccess(shown);
      return true;
    }
    std::vector<const Entry*> folders;
    for (const Entry& entry : *list) {
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
          cannotAccess(joined(shown, entry.name));
          continue;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        folders.push_back(&entry);
      } else if (type == DT_REG) {
        if (!scanFile(folder, entry.name, joined(shown, entry.name), joined(real, entry.name))) return false;
      } else {
        unsupported(joined(shown, entry.name));
      }
    }
    for (const Entry* entry : folders) {
      std::string inner = joined(shown, entry->name);
      talvo::posix::UniqueFd child(::openat(folder, entry->name.c_str(), kOpenFlags | O_DIRECTORY));
      if (!child) {
        // Put in place of the folder since it was listed: a link is refused.
        struct stat info {};
        if (::fstatat(folder, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
          unsupported(inner);
        else
          cannotAccess(inner);
        continue;
      }
      if (!walk(child.get(), inner, joined(real, entry->name))) return false;
    }
    return true;
  }

  // Scans the regular file name (in folder, or the working directory) and
  // prints what became of it. False when the daemon could not be reached or
  // stopped answering.
  bool scanFile(int folder, const std::string& name, const std::string& shown, const std::string& real) {
    std::unique_ptr<DaemonConnection> connection =
        first_ ? std::move(first_) : std::make_unique<DaemonConnection>(socketPath_);
    DaemonConnection& daemon = *connection;
    if (!daemon.connected()) {
      printError("ERROR: Could not connect to clamd on LocalSocket " + socketPath_ + ": " +
                 std::strerror(daemon.connectError()) + "\n");
      failed_ = true;
      return false;
    }
    if (identity_) {
      auto pid = daemon.peerProcess();
      if (!pid || talvo::clamd::processIdentity(*pid) != *identity_) {
        printError("ERROR: Another clamd answers on LocalSocket " + socketPath_ + "\n");
        failed_ = true;
        return false;
      }
    }
    talvo::posix::UniqueFd file(::openat(folder, name.c_str(), kOpenFlags));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) {
      // A link put in the file's place since it was listed is refused.
      if (errno == ELOOP) {
        unsupported(shown);
      } else {
        printOut(real + ": Failed to open file\n");
        failed_ = true;
      }
      return true;
    }
    if (!S_ISREG(info.st_mode)) {
      unsupported(shown);
      return true;
    }
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      printOut(real + ": Failed to open file\n");
      failed_ = true;
      return true;
    }
    ScanAnswer answer = daemon.scanDescriptor(file.get());
    if (answer.outcome == ScanAnswer::Outcome::NoReply) {
      printOut(real + ": no reply from clamd\n");
      failed_ = true;
      return false;
    }
    if (answer.outcome != ScanAnswer::Outcome::Replied) return communicationError();
    for (const std::string& reply : answer.replies) {
      // "fd[N]: OK", "fd[N]: SIGNATURE FOUND", "fd[N]: MESSAGE ERROR": what
      // follows the last ": " is the verdict.
      auto colon = reply.rfind(": ");
      if (colon == std::string::npos) return communicationError();
      std::string_view verdict = std::string_view(reply).substr(colon + 2);
      if (verdict == "OK") continue;
      if (verdict.ends_with("FOUND")) {
        found_ = true;
      } else if (verdict.ends_with("ERROR")) {
        failed_ = true;
      } else {
        // Not an answer of the daemon's: nothing is taken as clean unless
        // the daemon said so.
        return communicationError();
      }
      printOut(real + ": " + std::string(verdict) + "\n");
    }
    return true;
  }

  bool communicationError() {
    printError("ERROR: Communication error\n");
    failed_ = true;
    return false;
  }

  std::string socketPath_;
  // With --known: the identity of the daemon that scans, and the
  // connection made to learn it, kept for the first file.
  std::optional<std::string> identity_;
  std::unique_ptr<DaemonConnection> first_;
  bool found_ = false;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  const char* knownPath = nullptr;
  if (args.size() >= 2 && std::string_view(args[0]) == "--known") {
    knownPath = args[1];
    args = args.subspan(2);
  }
  if (args.size() < 2) {
    std::fputs("usage: talvo-clamdscan [--known KNOWN] CONFIG PATH...\n", stderr);
    return kError;
  }
  std::optional<std::string> known;
  if (knownPath) {
    std::ifstream in(knownPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return kNotKnown;
    known = text;
  }
  auto setting = talvo::clamd::readLocalSocket(args[0]);
  if (known && (!setting.readable || !setting.socketPath)) return kNotKnown;
  if (!setting.readable) {
    printError(std::string("ERROR: Can't parse clamd configuration file ") + args[0] + "\n");
    return kError;
  }
  if (!setting.socketPath) return kError;
  // A line at a time, so that standard output and standard error on one
  // file or screen keep the order in which things happened.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Scan scan(*setting.socketPath);
  if (known && !scan.connectToKnown(*known)) return kNotKnown;
  for (const char* path : args.subspan(1)) scan.scanArgument(path);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kError;
  return scan.status();
}
