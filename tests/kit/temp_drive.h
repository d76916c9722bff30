#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::testkit {

// A drive root in a fresh temporary host directory, removed with everything in it.
class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The host path of a file below the root ("sub/name").
  std::filesystem::path path(std::string_view relative) const;
  // Writes a file (creating its directories) with exactly these bytes.
  void write(std::string_view relative, std::string_view bytes) const;
  // The bytes of a file; throws when it cannot be read.
  std::string read(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

}  // namespace talvo::testkit
