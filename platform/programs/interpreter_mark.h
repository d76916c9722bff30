// The ELF note by which talvo-command's image says it can serve commands
// from one warm process.
#pragma once

#include <cstdint>
#include <string>

namespace talvo::platform {

// The mark that talvo-command carries in its own image, in an ELF section of
// this name, and by which a starter knows, from the file alone, that the
// program can serve commands from one warm process (see warm_interpreter.h).
inline constexpr char kInterpreterMarkSection[] = ".note.talvo.warm";

// An ELF note: name "Talvo", type 1, and what it serves as its description.
struct InterpreterMark {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[8];
  char description[16];
};

inline constexpr InterpreterMark kInterpreterMark{6, 16, 1, "Talvo", "warm-commands 1"};

// Whether the file at this host path is an ELF image whose section of that
// name holds the mark. Reads the file's headers; never starts it.
bool carriesInterpreterMark(const std::string& path);

}  // namespace talvo::platform
