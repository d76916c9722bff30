// matchingFiles: a findFiles search with the entries of the left-out
// attributes dropped.
#include "interpreter/matching_files.h"

#include "interpreter/names.h"

namespace talvo::interpreter {

std::vector<MatchingFile> matchingFiles(platform::Dos& dos, std::string_view pattern, std::uint8_t leftOut) {
  std::vector<MatchingFile> files;
  auto found = dos.findFiles(pattern);
  if (!found) return files;
  std::string directory(directoryPart(pattern));
  for (const platform::DirEntry& entry : *found) {
    if ((entry.attributes & leftOut) != 0) continue;
    std::string name = directory + entry.name;
    files.push_back(MatchingFile{std::move(name), entry});
  }
  return files;
}

}  // namespace talvo::interpreter
