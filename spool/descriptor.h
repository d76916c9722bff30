/*
 * Closes a descriptor when its owner goes out of scope; a move leaves -1 behind, so the source's
 * destructor closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace talvo::spool {

// The owner of one open descriptor, closed at destruction; -1 owns nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep -1.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    // Makes a second reset, or the destructor after one, do nothing.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace talvo::spool
