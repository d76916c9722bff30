// CommandTail: building, reading and laying out a DOS command tail within its limits.
#include "platform/command_tail.h"

#include <algorithm>

namespace talvo::platform {

namespace {

constexpr char kEnd = '\r';
constexpr std::string_view kCommandSwitch = "/C ";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// Without a CR, find gives npos and substr keeps the whole text.
std::string_view upToEnd(std::string_view text) { return text.substr(0, text.find(kEnd)); }

}  // namespace

CommandTail CommandTail::fromCharacters(std::string_view characters, std::size_t limit) {
  return CommandTail(std::string(characters.substr(0, std::min(characters.size(), limit))));
}

CommandTail CommandTail::fromWords(std::span<const char* const> words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return fromCharacters(joined);
}

std::optional<CommandTail> CommandTail::forCommand(std::string_view line) {
  // Checked before the switch is added: 124 characters and the three of "/C " make the 127 a tail
  // may carry.
  if (line.size() > kMaxCommandLength) return std::nullopt;
  if (line.empty()) return CommandTail();
  std::string characters(kCommandSwitch);
  characters += line;
  return CommandTail(std::move(characters));
}

CommandTail CommandTail::fromParameterBlock(std::string_view bytes) {
  if (bytes.empty()) return CommandTail();
  // Plain char may be signed; without the cast a count of 128 or more could turn negative and then
  // into a huge size.
  const std::size_t count = static_cast<unsigned char>(bytes[0]);
  // substr stops at the bytes present, so a count larger than the block reads nothing past it. A
  // count of 5 before "DIR", a CR and "X" gives "DIR".
  return CommandTail(std::string(upToEnd(bytes.substr(1, count))));
}

CommandTail CommandTail::fromProgramView(std::string_view text) { return CommandTail(std::string(upToEnd(text))); }

std::optional<std::string_view> CommandTail::commandLine() const {
  for (std::string_view rest = skipBlanks(characters_); !rest.empty();) {
    // The switch only has to begin a word, so "/CDIR" yields "DIR" and "/P /C DIR A" yields "DIR
    // A".
    if (rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'C' || rest[1] == 'c')) {
      std::string_view line = rest.substr(2);
      // Just one blank goes; further ones belong to the line. The view returned points into this
      // tail's own characters, so the tail must outlive it.
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      return line;
    }
    std::size_t end = rest.find_first_of(" \t", 1);
    rest = end == std::string_view::npos ? std::string_view() : skipBlanks(rest.substr(end));
  }
  return std::nullopt;
}

std::string_view CommandTail::inArea() const {
  return std::string_view(characters_).substr(0, std::min(characters_.size(), kAreaLength));
}

std::string CommandTail::parameterBlock() const {
  // The count leaves out the closing CR: "DIR" is laid out as 3, the three letters, then the CR.
  std::string bytes(1, static_cast<char>(characters_.size()));
  bytes += characters_;
  bytes += kEnd;
  return bytes;
}

std::string CommandTail::programView() const { return characters_ + kEnd; }

}  // namespace talvo::platform
