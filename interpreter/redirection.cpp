// Redirector: the file forced onto handle 0 or 1, the old handle kept and
// put back; ">>" writes over a final 0x1A.
#include "interpreter/redirection.h"

#include <array>

namespace talvo::interpreter {
namespace {

using platform::DosError;
using platform::FileHandle;
using platform::OpenAccess;
using platform::Result;
using platform::SeekOrigin;

// Places the position for an append: at the end, or on a final 0x1A, so
// that the new text replaces the end-of-file mark (as DOS's ">>" does).
void seekForAppend(platform::Dos& dos, FileHandle file) {
  auto end = dos.seek(file, 0, SeekOrigin::End);
  if (!end || *end == 0) return;
  if (!dos.seek(file, -1, SeekOrigin::End)) return;
  std::array<char, 1> last{};
  auto count = dos.read(file, last);
  if (count && *count == 1 && last[0] == 0x1A)
    (void)dos.seek(file, -1, SeekOrigin::End);
  else
    (void)dos.seek(file, 0, SeekOrigin::End);
}

Result<FileHandle> openFor(platform::Dos& dos, RedirectionKind kind, std::string_view name) {
  switch (kind) {
    case RedirectionKind::Input:
      return dos.open(name, OpenAccess::Read);
    case RedirectionKind::Output:
      return dos.create(name);
    case RedirectionKind::Append: {
      auto opened = dos.open(name, OpenAccess::ReadWrite);
      if (!opened && opened.error() == DosError::FileNotFound) return dos.create(name);
      if (opened) seekForAppend(dos, *opened);
      return opened;
    }
  }
  return DosError::InvalidFunction;
}

}  // namespace

Redirector::~Redirector() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    (void)dos_.forceDuplicate(it->second, it->first);
    (void)dos_.close(it->second);
  }
}

platform::Status Redirector::apply(RedirectionKind kind, std::string_view name) {
  auto file = openFor(dos_, kind, name);
  if (!file) return file.failure();
  FileHandle target = kind == RedirectionKind::Input ? platform::kStandardInput : platform::kStandardOutput;
  platform::Status replaced = replace(target, *file);
  (void)dos_.close(*file);
  return replaced;
}

platform::Status Redirector::replace(FileHandle target, FileHandle file) {
  // Only the first redirection of a handle keeps the old one; a later one
  // simply takes its place.
  bool kept = false;
  for (const auto& entry : saved_) kept = kept || entry.first == target;
  if (!kept) {
    auto old = dos_.duplicate(target);
    if (!old) return old.failure();
    saved_.emplace_back(target, *old);
  }
  return dos_.forceDuplicate(file, target);
}

}  // namespace talvo::interpreter
