// The message ids of the jobs a front-end has filed, kept in a file of its
// state folder, so that a second result for a job, or a claim that a stop
// between filing and releasing left behind, is known after a restart too.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "posix/unique_fd.h"

namespace talvo::spool {

// Only the most recent ids are kept, `kept` of them at least and twice as
// many at most, in memory and in the file alike: a result for a job the
// front-end no longer holds is dropped whatever this record says, so an
// older id serves nothing, while the claim a stop leaves behind is always
// one of the last filed. Safe to use from several threads.
class FiledIds {
 public:
  // Reads the file (made when missing), keeping its last `kept` ids when
  // it holds more than twice as many. Throws SpoolError.
  FiledIds(std::filesystem::path file, std::size_t kept);

  bool contains(const std::string& id) const;
  // Adds the id to the file, on disk before it returns, and to the record;
  // the file is written anew with the last `kept` ids when it would hold
  // more than twice as many. Throws SpoolError when the id cannot be added,
  // which then stays unrecorded.
  void record(const std::string& id);

 private:
  // Forgets all but the last `kept` ids and writes the file anew with them
  // (with the lock held); false when the file stays as it was.
  bool keepOnlyTheLast();

  std::filesystem::path file_;
  std::size_t kept_;
  mutable std::mutex mutex_;
  std::deque<std::string> order_;  // oldest first
  std::set<std::string> ids_;
  posix::UniqueFd appending_;
};

}  // namespace talvo::spool
