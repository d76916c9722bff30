// Where the JSON lines go: nowhere, standard output or a file that can be
// reopened after a rotation.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::spool {

// Where the JSON lines go: nowhere, standard output ("-"), or appended to a
// file. Each line is one write, so that lines of workers side by side and of
// several services on one file never mix; a reopen waits for a line under
// way and comes between two lines, so that a rotation tears none.
class JsonSink {
 public:
  JsonSink() = default;
  // Opens the file for appending (creating it), or standard output for "-".
  // Throws SpoolError when the file cannot be opened.
  explicit JsonSink(const std::string& target);
  ~JsonSink();
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  // Writes the line and a line end. Throws SpoolError when it cannot.
  void write(std::string_view line);

  // Opens the file by its name again (creating it), for the lines from now
  // on, and closes the one open so far: after a rotation has renamed it, the
  // lines go to the new file. Nothing for standard output. Throws
  // SpoolError, keeping the file open so far, when it cannot be opened.
  void reopen();

 private:
  std::string target_;
  int fd_ = -1;
  bool owned_ = false;
  std::mutex mutex_;
};

}  // namespace talvo::spool
