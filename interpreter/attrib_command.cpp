// ATTRIB: sets and clears the read-only, archive, hidden and system
// attributes of the matching files, or lists them.
#include "interpreter/builtins.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "platform/files/dos_names.h"

namespace talvo::interpreter {
namespace {

struct AttributeChange {
  std::uint8_t set = 0;
  std::uint8_t clear = 0;
};

std::optional<std::uint8_t> attributeBit(char letter) {
  switch (letter) {
    case 'R':
    case 'r':
      return platform::kReadOnly;
    case 'A':
    case 'a':
      return platform::kArchive;
    case 'H':
    case 'h':
      return platform::kHidden;
    case 'S':
    case 's':
      return platform::kSystem;
    default:
      return std::nullopt;
  }
}

// The full DOS name of a file as a listing shows it, "C:\DIR\NAME.EXT".
std::string fullName(platform::Dos& dos, std::string_view name) {
  auto current = dos.currentDirectory();
  auto components = platform::splitDosPath(current ? *current : std::string(), name);
  std::string result = "C:";
  if (!components) return result + platform::upperCase(name);
  for (const std::string& component : *components) result += "\\" + platform::upperCase(component);
  return result;
}

std::string listingLine(platform::Dos& dos, std::uint8_t attributes, std::string_view name) {
  auto flag = [&](std::uint8_t bit, char letter) { return (attributes & bit) != 0 ? letter : ' '; };
  std::string line;
  line += flag(platform::kArchive, 'A');
  line += "    ";
  line += flag(platform::kSystem, 'S');
  line += flag(platform::kHidden, 'H');
  line += flag(platform::kReadOnly, 'R');
  line += "     ";
  return line + fullName(dos, name);
}

}  // namespace

// ATTRIB [+R|-R|+A|-A|+H|-H|+S|-S] [pattern...]: changes the attributes of the
// matching files, or lists them when no change is asked; without a pattern,
// every file of the current directory.
int attribCommand(Interpreter& shell, std::string_view tail) {
  AttributeChange change;
  std::vector<std::string> patterns;
  for (std::string& word : splitParameters(tail)) {
    if (word[0] == '+' || word[0] == '-') {
      auto bit = word.size() == 2 ? attributeBit(word[1]) : std::nullopt;
      if (!bit) return shell.fail(messages::kInvalidParameter);
      (word[0] == '+' ? change.set : change.clear) |= *bit;
      (word[0] == '+' ? change.clear : change.set) &= static_cast<std::uint8_t>(~*bit);
    } else if (word[0] == '/') {
      return shell.fail(messages::kInvalidParameter);
    } else {
      patterns.push_back(std::move(word));
    }
  }
  if (patterns.empty()) patterns.emplace_back("*.*");
  platform::Dos& dos = shell.dos();
  bool listing = change.set == 0 && change.clear == 0;
  int level = 0;
  for (const std::string& pattern : patterns) {
    std::vector<MatchingFile> files = matchingFiles(dos, pattern);
    for (const MatchingFile& file : files) {
      if (listing) {
        shell.writeLine(listingLine(dos, file.entry.attributes, file.name));
        continue;
      }
      auto attributes = static_cast<std::uint8_t>((file.entry.attributes | change.set) & ~change.clear);
      if (!dos.setAttributes(file.name, attributes)) level = shell.fail(messages::kAccessDenied);
    }
    if (files.empty()) level = shell.fail(std::string(messages::kFileNotFound) + " - " + platform::upperCase(pattern));
  }
  return level;
}

}  // namespace talvo::interpreter
