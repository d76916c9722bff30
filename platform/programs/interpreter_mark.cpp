// carriesInterpreterMark: the ELF section headers read and the mark compared,
// without starting the program.
#include "platform/programs/interpreter_mark.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "posix/unique_fd.h"

namespace talvo::platform {

namespace {

// Decides from an ELF64 file's section table whether it holds the expected mark. The header
// locates the table, the table locates the section names, and the first fitting section of the
// wanted name settles the answer. A failed or short read at any step gives false, so callers
// cannot tell an unreadable file from an unmarked one.
bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

}  // namespace

bool carriesInterpreterMark(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return false;
  Elf64_Ehdr header{};
  if (!readAt(fd.get(), &header, sizeof header, 0)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  // The counts come from the file, so they are bounded before they size the vector or index it: at
  // most 4096 headers of 64 bytes, 256 KiB.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096 ||
      header.e_shstrndx >= header.e_shnum)
    return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!readAt(fd.get(), sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) return false;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > (1u << 20)) return false;
  std::string nameTable(names.sh_size, '\0');
  if (!readAt(fd.get(), nameTable.data(), nameTable.size(), names.sh_offset)) return false;

  const std::string_view wanted(kInterpreterMarkSection);
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= nameTable.size()) continue;
    // The string's own terminator ends the last name even when the table in the file lacks one.
    std::string_view name(nameTable.c_str() + section.sh_name);
    // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to read at its
    // offset.
    if (name != wanted || section.sh_type == SHT_NOBITS || section.sh_size < sizeof(InterpreterMark)) continue;
    InterpreterMark mark{};
    if (!readAt(fd.get(), &mark, sizeof mark, section.sh_offset)) return false;
    return std::memcmp(&mark, &kInterpreterMark, sizeof mark) == 0;
  }
  return false;
}

}  // namespace talvo::platform
