// FiledIds: one id a line, appended with fdatasync; written anew into a
// temporary file renamed over the record when it has grown twice too long.
#include "spool/filed_ids.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "spool/file_bytes.h"
#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

namespace fs = std::filesystem;

posix::UniqueFd openForAppend(const fs::path& file) {
  posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) throw SpoolError("cannot open " + file.string() + ": " + errnoText(errno));
  return fd;
}

}  // namespace

FiledIds::FiledIds(fs::path file, std::size_t kept) : file_(std::move(file)), kept_(kept) {
  {
    std::ifstream in(file_);
    for (std::string id; std::getline(in, id);)
      if (!id.empty() && ids_.insert(id).second) order_.push_back(id);
  }
  std::lock_guard lock(mutex_);
  if (order_.size() <= 2 * kept_ || !keepOnlyTheLast()) appending_ = openForAppend(file_);
}

bool FiledIds::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

void FiledIds::record(const std::string& id) {
  std::lock_guard lock(mutex_);
  const std::string line = id + "\n";
  if (!writeAll(appending_.get(), line) || ::fdatasync(appending_.get()) != 0)
    throw SpoolError("cannot record job " + id + " in " + file_.string());
  if (ids_.insert(id).second) order_.push_back(id);
  if (order_.size() > 2 * kept_) keepOnlyTheLast();
}

bool FiledIds::keepOnlyTheLast() {
  while (order_.size() > kept_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  // The shorter record replaces the file whole, or not at all: a stop in
  // between, or a write that fails, leaves the longer one, which holds
  // every id kept, and the ids go on being added to it.
  const fs::path fresh = file_.string() + ".new";
  {
    posix::UniqueFd out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string bytes;
    for (const auto& id : order_) bytes += id + "\n";
    if (!out || !writeAll(out.get(), bytes) || ::fdatasync(out.get()) != 0) return false;
  }
  if (::rename(fresh.c_str(), file_.c_str()) != 0) return false;
  appending_ = openForAppend(file_);
  return true;
}

}  // namespace talvo::spool
