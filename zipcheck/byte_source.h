#pragma once

// Where the bytes of an archive come from: the reader asks for pieces by
// offset, so that it reads the headers of an archive and never its data.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace talvo::zipcheck {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes in all.
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes from `offset` on; the caller keeps
  // offset + into.size() within size(). False when they cannot be read
  // (a read error, or a file that became shorter).
  virtual bool readAt(std::uint64_t offset, std::span<std::byte> into) const = 0;
};

// Bytes held in memory (the fuzz target's and the tests').
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::byte> into) const override;

 private:
  std::span<const std::byte> bytes_;
};

// A regular file, read with pread. The descriptor is closed with it.
class FileSource final : public ByteSource {
 public:
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  // Opens a host path for reading. On failure `error` says why (the path is
  // missing, unreadable or not a regular file) and isOpen() is false.
  FileSource(const std::string& path, std::string& error);
  bool isOpen() const { return fd_ >= 0; }
  // What fstat said of the open file when it was opened.
  const struct stat& status() const { return status_; }

  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, std::span<std::byte> into) const override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  struct stat status_ {};
};

}  // namespace talvo::zipcheck
