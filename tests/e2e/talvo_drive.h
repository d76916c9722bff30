#pragma once

// A temporary drive for running the built talvo end to end: the interpreter
// as \COMMAND.COM, scripted batch files, and ways to start talvo on a
// pseudo-terminal and to compare what it printed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/pty_terminal.h"
#include "tests/kit/temp_drive.h"

namespace talvo::e2e {

inline constexpr const char* kTalvo = TALVO_PROGRAM;
inline constexpr const char* kTalvoCommand = TALVO_COMMAND_PROGRAM;

// Date and time as the reports print them.
inline constexpr std::string_view kStamp = "[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// A fatal report line for the message, its statement location in groups 1 and 2.
inline std::string reportPattern(std::string_view message) {
  return std::string(message) + " in module TALVO    at address ([0-9A-F]{4}):([0-9A-F]{4})";
}
inline constexpr std::string_view kBannerPattern = "Talvo\\.Exe v1\\.00.{50}";

// Escapes a literal text for a pattern.
inline std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Text lines in DOS form: each line followed by CR LF.
inline std::string dosLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// Splits CR LF lines; a final piece without its line end is kept with a marker
// so that a missing line end shows up as a difference.
inline std::vector<std::string> splitDosLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    auto end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(std::string(bytes) + "<no line end>");
      break;
    }
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  return lines;
}

inline std::string visible(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Whether the bytes are exactly these CR LF lines, each line matched whole by its pattern.
inline ::testing::AssertionResult linesMatch(std::string_view bytes, const std::vector<std::string>& patterns) {
  auto lines = splitDosLines(bytes);
  std::ostringstream problem;
  bool same = lines.size() == patterns.size();
  for (std::size_t i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
    bool ok = i < lines.size() && i < patterns.size() && std::regex_match(lines[i], std::regex(patterns[i]));
    same = same && ok;
    problem << (ok ? "   " : "!! ") << i + 1 << " got  |" << (i < lines.size() ? visible(lines[i]) : "<none>") << "|\n";
    if (!ok) problem << "        want |" << (i < patterns.size() ? patterns[i] : "<none>") << "|\n";
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "output differs:\n" << problem.str();
}

// The statement location in a report line of the output.
inline std::string locationIn(std::string_view output, std::string_view message) {
  std::smatch match;
  std::string text(output);
  if (!std::regex_search(text, match, std::regex(reportPattern(message)))) return "";
  return match[1].str() + ":" + match[2].str();
}

// The colour of every cell of a row's text, or -2 when they differ.
inline int textColour(const testkit::PtyTerminal& terminal, int row) {
  int colour = terminal.foreground(row, 1);
  for (int column = 2; column <= static_cast<int>(terminal.rowText(row).size()); ++column)
    if (terminal.foreground(row, column) != colour) return -2;
  return colour;
}

// Batch files of the road through the check run that passes, each written as
// DOS text. Tests replace one to take another road.
struct Tools {
  std::string pktest = "@ECHO OFF\nECHO 0 >temp.fil\n";
  std::string pkunzipb = "@ECHO OFF\nECHO extracted >\\90210\\a.txt\nATTRIB +R \\90210\\a.txt\n";
  std::string mcscan = "@ECHO OFF\nECHO 0 >temp.fi1\n";
  // The archiver: records its parameters and its standard input.
  std::string pkzip = "@ECHO OFF\nECHO [%1][%2][%3]>zipargs.txt\ncat >zipin.txt\n";
};

class TalvoDrive {
 public:
  TalvoDrive() {
    std::filesystem::create_symlink(kTalvoCommand, drive_.path("COMMAND.COM"));
    comspec_ = "\\COMMAND.COM";
  }

  const testkit::TempDrive& drive() const { return drive_; }
  std::filesystem::path path(std::string_view relative) const { return drive_.path(relative); }
  bool exists(std::string_view relative) const { return drive_.exists(relative); }
  std::string read(std::string_view relative) const { return drive_.read(relative); }
  void write(std::string_view relative, std::string_view bytes) const { drive_.write(relative, bytes); }
  // Writes a text file with CR LF line ends from one written with LF.
  void writeText(std::string_view relative, std::string_view text) const {
    std::string dos;
    for (char c : text) {
      if (c == '\n') dos += '\r';
      dos += c;
    }
    drive_.write(relative, dos);
  }
  // A host program on the drive (a shell script), runnable as a DOS program.
  void writeScript(std::string_view relative, std::string_view script) const {
    drive_.write(relative, "#!/bin/sh\n" + std::string(script));
    std::filesystem::permissions(drive_.path(relative), std::filesystem::perms::owner_all);
  }

  // A host program on the PATH that the interpreter searches, outside the
  // drive; the drive's ruleset (the default one) lets host programs run it.
  void hostTool(std::string_view name, std::string_view script) const {
    records_.write("bin/" + std::string(name), "#!/bin/sh\n" + std::string(script));
    std::filesystem::permissions(records_.path("bin/" + std::string(name)), std::filesystem::perms::owner_all);
    if (!drive_.exists("confine.lst")) {
      std::ifstream rules(TALVO_DEFAULT_RULES, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
      // The scripted tools stand in for the drive's and write where they
      // please in it, as a drive's ruleset may allow.
      drive_.write("confine.lst", text + "read " + records_.path("bin").string() + "\nwrite drive\n");
    }
  }

  void installTools(const Tools& tools = {}) const {
    writeText("pktest.bat", tools.pktest);
    writeText("pkunzipb.bat", tools.pkunzipb);
    writeText("mcscan.bat", tools.mcscan);
    writeText("pkzip.bat", tools.pkzip);
    writeText("comment.asi", "Checked by Talvo\n");
  }

  // Puts a recording interpreter in front of the real one: every command tail
  // that talvo hands over is appended, one a line, to commands().
  void recordCommands() {
    writeScript("RECORD.COM", "printf '%s\\n' \"$1\" >>'" + records_.path("commands").string() + "'\nexec '" +
                                  std::string(kTalvoCommand) + "' \"$1\"\n");
    comspec_ = "\\RECORD.COM";
  }
  std::vector<std::string> commands() const {
    if (!records_.exists("commands")) return {};
    std::vector<std::string> lines;
    std::istringstream in(records_.read("commands"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The COMSPEC value; std::nullopt leaves COMSPEC out of the environment.
  void setComspec(std::optional<std::string> value) { comspec_ = std::move(value); }
  void addEnvironment(std::string entry) { extraEnvironment_.push_back(std::move(entry)); }

  // The launch of talvo with this command tail (none: no argument at all).
  testkit::Launch launch(std::optional<std::string> tail,
                         testkit::StandardOutput output = testkit::StandardOutput::Terminal) const {
    testkit::Launch launch;
    launch.argv = prefix_;
    launch.argv.push_back(kTalvo);
    if (tail) launch.argv.push_back(*tail);
    const char* path = std::getenv("PATH");
    std::vector<std::string> extra = {"TALVO_ROOT=" + drive_.root().string(), "TERM=xterm",
                                      "PATH=" + records_.path("bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    if (comspec_) extra.push_back("COMSPEC=" + *comspec_);
    for (const auto& e : extraEnvironment_) extra.push_back(e);
    launch.environment = testkit::environmentWith(extra, {"COMSPEC", "TALVO_DOS_VERSION", "TALVO_ROOT"});
    launch.workingDirectory = drive_.root();
    launch.output = output;
    return launch;
  }
  // Runs talvo in front of another program, such as prlimit with its options.
  void runUnder(std::vector<std::string> prefix) { prefix_ = std::move(prefix); }

  // Runs talvo with standard output in a file until it ends; its bytes.
  std::string runToFile(std::optional<std::string> tail) const {
    testkit::PtyTerminal terminal(launch(std::move(tail), testkit::StandardOutput::File));
    auto code = terminal.waitForExit();
    EXPECT_EQ(code, 0) << terminal.dump();
    return terminal.output();
  }

 private:
  testkit::TempDrive drive_;
  testkit::TempDrive records_;
  std::optional<std::string> comspec_;
  std::vector<std::string> extraEnvironment_;
  std::vector<std::string> prefix_;
};

// The lines up to each point of the road of an upload that passes, as patterns.
inline std::vector<std::string> announcement(std::string_view name) {
  return {std::string(kBannerPattern), "Working On File " + literal(name), "PLEASE WAIT\\.\\.\\."};
}
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<std::string> throughScan(std::string_view name) {
  return announcement(name) + std::vector<std::string>{
                                  "Testing File Integrity",
                                  "Un-Zipping File " + literal(name) + " Using PKUNZIP\\.EXE",
                                  "Scanning File " + literal(name) + " Using McAfee Virus Scan",
                                  "",
                              };
}

}  // namespace talvo::e2e
