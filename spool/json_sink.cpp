// JsonSink: each line one write under a lock, on a descriptor opened with
// O_APPEND.
#include "spool/json_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "spool/file_bytes.h"
#include "spool/spool_error.h"

namespace talvo::spool {

namespace {

int openForAppending(const std::string& target) {
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw SpoolError("cannot open " + target + ": " + errnoText(errno));
  return fd;
}

}  // namespace

JsonSink::JsonSink(const std::string& target) : target_(target) {
  if (target == "-") {
    // owned_ stays false, so neither reopen nor the destructor closes standard output.
    fd_ = 1;
    return;
  }
  fd_ = openForAppending(target);
  owned_ = true;
}

void JsonSink::reopen() {
  if (!owned_) return;
  // Opened before the lock is taken and the old descriptor closed: a failure throws with fd_
  // untouched.
  int fresh = openForAppending(target_);
  std::lock_guard lock(mutex_);
  close(fd_);
  fd_ = fresh;
}

JsonSink::~JsonSink() {
  if (owned_) close(fd_);
}

void JsonSink::write(std::string_view line) {
  // A default-constructed sink has no descriptor and drops its lines.
  if (fd_ < 0) return;
  std::string bytes(line);
  // The line end joins the line before the write, and the lock covers writeAll's repeated calls,
  // so no other worker's line comes in between.
  bytes += '\n';
  std::lock_guard lock(mutex_);
  if (!writeAll(fd_, bytes)) throw SpoolError("cannot write the JSON line: " + errnoText(errno));
}

}  // namespace talvo::spool
