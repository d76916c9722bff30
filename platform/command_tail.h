#pragma once

// A DOS command tail: the characters that follow a program's name when it
// is started. The caller of load and execute lays it out as the tail that
// the parameter block points to (a count byte, the characters, a CR); the
// started program sees it as the characters and then the CR
// (Dos::commandTail). Its limits are those of the tail area in the
// program's prefix, in front of its code: 128 bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::platform {

class CommandTail {
 public:
  // The characters a load-and-execute tail carries.
  static constexpr std::size_t kMaxLength = 127;
  // The characters a program's own tail area holds before its CR: the
  // area's 128 bytes less the count byte and the CR.
  static constexpr std::size_t kAreaLength = 126;
  // The longest command line that "/C " leaves room for in a tail.
  static constexpr std::size_t kMaxCommandLength = kMaxLength - 3;

  // The empty tail.
  CommandTail() = default;

  // Building one.
  // The first `limit` characters of these, the rest dropped.
  static CommandTail fromCharacters(std::string_view characters, std::size_t limit = kMaxLength);
  // The host's argument words joined with one blank each, as many
  // characters as a tail carries.
  static CommandTail fromWords(std::span<const char* const> words);
  // The tail that hands one command line to a command interpreter: "/C ",
  // then the line. An empty line gives the empty tail. Nothing when the line
  // is longer than kMaxCommandLength.
  static std::optional<CommandTail> forCommand(std::string_view line);

  // Reading one.
  // From the parameter block's layout: the characters that the count byte
  // counts, up to a CR among them. No bytes at all give the empty tail.
  static CommandTail fromParameterBlock(std::string_view bytes);
  // From a program's view of its tail: the characters up to the first CR.
  static CommandTail fromProgramView(std::string_view text);
  // The command line that a command interpreter is asked to run: what
  // follows "/C" (either case) and one optional blank. Words before the
  // switch (other switches, the interpreter's directory) are passed over.
  // Nothing when there is no "/C": the interpreter then reads its lines
  // from standard input.
  std::optional<std::string_view> commandLine() const;

  const std::string& characters() const { return characters_; }
  // The characters that a program's own tail area holds: the first
  // kAreaLength.
  std::string_view inArea() const;

  // The bytes DOS sees.
  // The parameter block's layout: the count byte, the characters, a CR.
  std::string parameterBlock() const;
  // The program's view: the characters, then a CR.
  std::string programView() const;

  bool operator==(const CommandTail&) const = default;

 private:
  explicit CommandTail(std::string characters) : characters_(std::move(characters)) {}

  std::string characters_;
};

}  // namespace talvo::platform
