// What a service watching a spool holds: the spool's lock, and the spool's
// arrivals and the stopping signals as descriptors.
#pragma once

#include <filesystem>
#include <initializer_list>

#include "posix/unique_fd.h"

namespace talvo::spool {

// One service a spool: a second one, whatever its state folder, would take
// uploads from under the first. The lock lasts as long as the descriptor.
// Throws SpoolError when the spool cannot be opened or another holds it.
posix::UniqueFd lockSpool(const std::filesystem::path& spool);

// The signals named, blocked in the calling thread and read from the
// descriptor returned (empty when the kernel cannot make one). Blocked in
// the main thread before any worker starts, so that the workers inherit the
// mask and only the descriptor takes them.
posix::UniqueFd stoppingSignals(std::initializer_list<int> signals);

// The spool's arrivals (files closed after writing, or moved in) and the
// stopping signals, as descriptors. Throws SpoolError.
class SpoolWatch {
 public:
  SpoolWatch(const std::filesystem::path& spool, std::initializer_list<int> signals);
  int signals() const { return signals_.get(); }
  int arrivals() const { return arrivals_.get(); }

 private:
  posix::UniqueFd signals_;
  posix::UniqueFd arrivals_;
};

}  // namespace talvo::spool
