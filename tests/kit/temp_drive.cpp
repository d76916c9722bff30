/*
 * Makes a fresh directory in the host's temporary directory, reads and writes files below it, and
 * removes the whole tree at the end. The constructor sets root_ once, and the other methods work
 * from it. Failures in the constructor, write and read throw, while the destructor and exists drop
 * file system errors.
 */
#include "tests/kit/temp_drive.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace talvo::testkit {

TempDrive::TempDrive() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvo-drive-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern must be a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary drive");
  root_ = std::filesystem::canonical(pattern);
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Read-only files and directories must not stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // permissions follows links, so without this test a link's target outside the root would be
    // changed.
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempDrive::path(std::string_view relative) const { return root_ / relative; }

void TempDrive::write(std::string_view relative, std::string_view bytes) const {
  auto file = path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string TempDrive::read(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path(relative).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDrive::exists(std::string_view relative) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path(relative), ignored));
}

}  // namespace talvo::testkit
