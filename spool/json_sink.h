#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvo::spool {

// Where the JSON lines go: nowhere, standard output ("-"), or appended to a
// file. Each line is one write, so that lines of workers side by side and of
// several services on one file never mix.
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

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::mutex mutex_;
};

}  // namespace talvo::spool
