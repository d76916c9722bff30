// The files that a DOS name or pattern matches, with the pattern's
// directory in front of each name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace talvo::interpreter {

// One file that a name or pattern matched.
struct MatchingFile {
  std::string name;          // the pattern's directory part and the entry's name ("DIR\x.txt" of "DIR\*.TXT")
  platform::DirEntry entry;  // the entry as the search found it
};

// The entries that a DOS name or pattern matches in its directory, in the
// order the search gives them, leaving out every entry that has any of the
// attributes in `leftOut` (directories unless told otherwise). A search
// that fails (no such file or directory, a name refused) matches nothing:
// the built-ins that walk a pattern report both the same way.
std::vector<MatchingFile> matchingFiles(platform::Dos& dos, std::string_view pattern,
                                        std::uint8_t leftOut = platform::kDirectory);

}  // namespace talvo::interpreter
