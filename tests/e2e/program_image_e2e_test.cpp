// The built programs that read what the tools print, and the reader of the
// upload's headers, are laid out anew on every run: static,
// position-independent, with read-only relocations.

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/talvo_drive.h"

namespace talvo::e2e {
namespace {

struct ProgramImage {
  Elf64_Half type = ET_NONE;
  bool interpreter = false;  // a PT_INTERP: linked against a dynamic loader
  bool relro = false;
};

ProgramImage readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  EXPECT_TRUE(in && header.e_ident[EI_CLASS] == ELFCLASS64) << path;
  ProgramImage image{.type = header.e_type};
  for (Elf64_Half i = 0; in && i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (segment.p_type == PT_INTERP) image.interpreter = true;
    if (segment.p_type == PT_GNU_RELRO) image.relro = true;
  }
  return image;
}

TEST(ProgramImage, ProgramsAreStaticPositionIndependent) {
#ifdef TALVO_SANITIZED
  GTEST_SKIP() << "the sanitizer build links its programs dynamically";
#endif
  for (const std::string path : {kTalvo, kTalvoCommand, TALVO_ZIPCHECK_PROGRAM}) {
    ProgramImage image = readImage(path);
    EXPECT_EQ(image.type, ET_DYN) << path;
    EXPECT_FALSE(image.interpreter) << path;
    EXPECT_TRUE(image.relro) << path;
  }
}

}  // namespace
}  // namespace talvo::e2e
