#pragma once

// A drive laid out from the default drive in the repository, on which the
// built talvo and talvo-command run with the host's real tools; and the
// small ZIP writer that crafts the archives those tools are tried on.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/kit/pty_terminal.h"
#include "tests/kit/temp_drive.h"

namespace talvo::drivetest {

inline constexpr const char* kTalvo = TALVO_PROGRAM;
inline constexpr const char* kTalvoCommand = TALVO_COMMAND_PROGRAM;
inline constexpr const char* kDriveSource = TALVO_DRIVE_SOURCE;
// The folder of the built talvo-zipcheck, which the integrity test finds on
// PATH as an installed one would be found.
inline constexpr const char* kZipcheckDir = TALVO_ZIPCHECK_DIR;

// A drive's ruleset with a last rule that lets the built talvo-zipcheck,
// talvo-clamdid and talvo-clamdscan be read and run where they were built,
// as installed ones are beneath /usr, and the latter two read /proc as
// their own rules let them.
inline std::string rulesWithZipcheck(std::string_view rules) {
  return std::string(rules) + "read " + kZipcheckDir + "\n" + kZipcheckDir + "/talvo-clamdid read /proc\n" +
         kZipcheckDir + "/talvo-clamdscan read /proc\n";
}

// This process's PATH with the built talvo-zipcheck's folder in front.
inline std::string pathWithZipcheck() {
  const char* path = std::getenv("PATH");
  return std::string(kZipcheckDir) + ":" + (path ? path : "/usr/bin:/bin");
}

// The EICAR test file, put together from pieces so that no source file holds it whole.
inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS" + "-TEST-FILE!$H+H*";
}

inline std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// One stored entry. A Unix mode with the link type (0120000) makes a link
// whose target is the data; the mode sits in the upper half of the external
// attributes whatever system madeBy names (3 Unix, 2 VMS, 0 MS-DOS, ...), as
// the archivers of several systems keep it. flags is the general purpose
// flag word (bit 0: encrypted). The name may hold any byte, NUL included.
struct ZipEntry {
  std::string name;
  std::string data;
  std::uint32_t unixMode = 0100644;
  std::uint8_t madeBy = 3;
  std::uint16_t flags = 0;
};
inline ZipEntry linkEntry(std::string name, std::string target) {
  return {std::move(name), std::move(target), 0120777};
}

namespace detail {
inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline std::string localHeader(const ZipEntry& e) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, 10);  // version needed
  put16(h, e.flags);
  put16(h, 0);     // stored
  put16(h, 0);     // time
  put16(h, 0x21);  // 1980-01-01
  put32(h, crc32(e.data));
  put32(h, static_cast<std::uint32_t>(e.data.size()));
  put32(h, static_cast<std::uint32_t>(e.data.size()));
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);
  return h + e.name + e.data;
}
inline std::string centralHeader(const ZipEntry& e, std::uint32_t offset) {
  std::string h;
  put32(h, 0x02014b50);
  put16(h, static_cast<std::uint32_t>(e.madeBy) << 8 | 10);  // made by
  put16(h, 10);
  put16(h, e.flags);
  put16(h, 0);
  put16(h, 0);
  put16(h, 0x21);
  put32(h, crc32(e.data));
  put32(h, static_cast<std::uint32_t>(e.data.size()));
  put32(h, static_cast<std::uint32_t>(e.data.size()));
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);  // extra
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  put32(h, e.unixMode << 16);
  put32(h, offset);
  return h + e.name;
}
inline std::string endRecord(std::size_t count, std::size_t centralSize, std::size_t centralOffset) {
  std::string h;
  put32(h, 0x06054b50);
  put16(h, 0);
  put16(h, 0);
  put16(h, static_cast<std::uint32_t>(count));
  put16(h, static_cast<std::uint32_t>(count));
  put32(h, static_cast<std::uint32_t>(centralSize));
  put32(h, static_cast<std::uint32_t>(centralOffset));
  put16(h, 0);
  return h;
}
}  // namespace detail

// A ZIP archive of stored entries, in this order.
inline std::string zipArchive(const std::vector<ZipEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    central += detail::centralHeader(e, static_cast<std::uint32_t>(body.size()));
    body += detail::localHeader(e);
  }
  return body + central + detail::endRecord(entries.size(), central.size(), body.size());
}

// A zip bomb of overlapping entries: each of the names in the central
// directory points at the same local entry.
inline std::string overlappingZip(const ZipEntry& entry, const std::vector<std::string>& names) {
  std::string body = detail::localHeader(entry), central;
  for (const auto& name : names) {
    ZipEntry copy = entry;
    copy.name = name;
    central += detail::centralHeader(copy, 0);
  }
  return body + central + detail::endRecord(names.size(), central.size(), body.size());
}

// How a program ended: its exit status (128 + signal when killed) and what it
// wrote on standard output and standard error.
struct Ended {
  int status = -1;
  std::string output;
};

// Runs a program without a terminal (a new session), standard input from
// /dev/null, standard output and standard error into one file, and waits for it.
inline Ended runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        const std::filesystem::path& directory) {
  testkit::TempDrive capture;
  auto outputPath = capture.path("output");
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || chdir(directory.c_str()) != 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  Ended ended;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.output = capture.exists("output") ? capture.read("output") : "";
  return ended;
}

// The host path of a program on this process's PATH; empty when there is none.
inline std::filesystem::path hostProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

// A directory to put on PATH: links to chosen host programs, and fakes.
class ToolBox {
 public:
  // Links each named host program into the box.
  void link(const std::vector<std::string>& names) const {
    for (const auto& name : names) {
      auto host = hostProgram(name);
      if (host.empty()) throw std::runtime_error("no host program " + name);
      std::filesystem::create_symlink(host, dir_.path(name));
    }
  }
  // A fake program: a shell script with this body.
  void fake(std::string_view name, std::string_view body) const {
    dir_.write(name, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(dir_.path(name), std::filesystem::perms::owner_all);
  }
  std::string directory() const { return dir_.root().string(); }

 private:
  testkit::TempDrive dir_;
};

// Every host program that the default drive's batch files call.
inline const std::vector<std::string> kDriveTools = {"unzip", "grep", "test", "awk", "find", "clamscan", "zip"};

class RealDrive {
 public:
  RealDrive() {
    for (const auto& entry : std::filesystem::directory_iterator(kDriveSource)) {
      if (entry.path().filename().string().starts_with(".")) continue;
      std::filesystem::copy_file(entry.path(), drive_.path(entry.path().filename().string()));
    }
    std::filesystem::create_symlink(kTalvoCommand, drive_.path("COMMAND.COM"));
    std::filesystem::create_directory(drive_.path("incoming"));
    write("confine.lst", rulesWithZipcheck(read("confine.lst")));
  }

  // Names the socket of the resident scanner that mcscan.bat tries first.
  void useDaemon(std::string_view socket) const { write("clamd.cfg", "LocalSocket " + std::string(socket) + "\n"); }

  const std::filesystem::path& root() const { return drive_.root(); }
  std::filesystem::path path(std::string_view relative) const { return drive_.path(relative); }
  bool exists(std::string_view relative) const { return drive_.exists(relative); }
  std::string read(std::string_view relative) const { return drive_.read(relative); }
  void write(std::string_view relative, std::string_view bytes) const { drive_.write(relative, bytes); }
  std::string log() const { return exists("talvo-sy.log") ? read("talvo-sy.log") : ""; }
  // An upload placed in the upload folder; checked as INCOMING\NAME.
  void upload(std::string_view name, std::string_view bytes) const { write("incoming/" + std::string(name), bytes); }
  bool uploaded(std::string_view name) const { return exists("incoming/" + std::string(name)); }

  // Replaces every occurrence of a text in a file of the drive (an operator's edit).
  void edit(std::string_view file, std::string_view from, std::string_view to) const {
    std::string text = read(file);
    std::size_t at = 0, count = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
      text.replace(at, from.size(), to);
      at += to.size();
      ++count;
    }
    if (count == 0) throw std::runtime_error(std::string(from) + " not in " + std::string(file));
    write(file, text);
  }

  // PATH for the programs started, with the built talvo-zipcheck's folder
  // after it (so that a fake of the same name in front wins); when never
  // set, the host's own PATH with that folder in front.
  void setPath(std::string path) { setBarePath(path + ":" + kZipcheckDir); }
  // PATH exactly as given, without the built talvo-zipcheck. The drive's
  // ruleset lets the host programs read and run what lies there, as an
  // operator widens it for tools of their own, and gives a stand-in for one
  // of the drive's tools there (a program of its name that is no link) the
  // rules that the ruleset gives the tool.
  void setBarePath(std::string path) {
    std::string rules = read("confine.lst");
    std::string added;
    for (std::string_view rest = path; !rest.empty();) {
      std::size_t colon = std::min(rest.find(':'), rest.size());
      std::string directory(rest.substr(0, colon));
      rest.remove_prefix(std::min(rest.size(), colon + 1));
      if (directory.empty()) continue;
      added += "read " + directory + "\n";
      for (const auto& [tool, rule] : toolRules(rules)) {
        std::filesystem::path standIn = std::filesystem::path(directory) / tool;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(standIn)))
          added += standIn.string() + " " + rule + "\n";
      }
    }
    write("confine.lst", rules + added);
    path_ = std::move(path);
  }

  // The rules for one program in a ruleset: its name and the rest of the line.
  static std::vector<std::pair<std::string, std::string>> toolRules(std::string_view rules) {
    std::vector<std::pair<std::string, std::string>> found;
    while (!rules.empty()) {
      std::string_view line = rules.substr(0, rules.find('\n'));
      rules.remove_prefix(std::min(rules.size(), line.size() + 1));
      if (!line.starts_with('/')) continue;
      std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) continue;
      std::string program(line.substr(0, blank));
      found.emplace_back(std::filesystem::path(program).filename().string(), std::string(line.substr(blank + 1)));
    }
    return found;
  }

  // A folder beside the drive that host programs may write, for what a
  // stand-in for a tool notes down; made, and allowed in the drive's
  // ruleset, at the first call.
  std::filesystem::path notes() {
    if (!notes_) {
      notes_.emplace();
      write("confine.lst", read("confine.lst") + "write " + notes_->root().string() + "\n");
    }
    return notes_->root();
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> extra = {"TALVO_ROOT=" + root().string(), "COMSPEC=\\COMMAND.COM"};
    extra.push_back("PATH=" + (path_ ? *path_ : pathWithZipcheck()));
    return testkit::environmentWith(
        extra, {"COMSPEC", "TALVO_ROOT", "TALVO_DOS_VERSION", "TALVO_DOS_MEMORY", "TALVO_CONFINE", "UNZIP", "UNZIPOPT",
                "ZIPINFO", "ZIPINFOOPT", "ZIP", "ZIPOPT"});
  }

  // The check run over this upload name.
  Ended talvo(std::string_view name) const { return runProgram({kTalvo, std::string(name)}, environment(), root()); }
  // One command line through the interpreter, as talvo hands it over.
  Ended command(std::string_view line) const {
    return runProgram({kTalvoCommand, "/C " + std::string(line)}, environment(), root());
  }

  // What the operator does after a run that failed or stopped, done with
  // the interpreter's own commands so that it shows the DOS layer can
  // remove whatever the run left: the work directory with its files and
  // the verdict files. True when none of them is left.
  bool tidyUp() const {
    write("tidy.ans", "Y\r\n");
    command("ATTRIB \\90210\\*.* -R");
    command("DEL \\90210\\*.* <TIDY.ANS");
    command("RD \\90210");
    command("RD \\90218");
    command("DEL TEMP.FIL");
    command("DEL TEMP.FI1");
    command("DEL TIDY.ANS");
    for (const char* left : {"90210", "90218", "temp.fil", "temp.fi1", "tidy.ans"})
      if (exists(left)) return false;
    return true;
  }

  // Every path below the root, other than those in the work directory.
  std::vector<std::string> filesOutsideWork() const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
      // Lexical, so that a link is listed as itself and not as where it points.
      auto relative = entry.path().lexically_relative(root()).string();
      if (relative != "90210" && !relative.starts_with("90210/")) paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  testkit::TempDrive drive_;
  std::optional<std::string> path_;
  std::optional<testkit::TempDrive> notes_;
};

inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The first character of a verdict file, or nothing when there is none.
inline std::optional<char> verdict(const RealDrive& drive, const char* file) {
  if (!drive.exists(file)) return std::nullopt;
  auto bytes = drive.read(file);
  if (bytes.empty()) return '\0';
  return bytes[0];
}

}  // namespace talvo::drivetest
