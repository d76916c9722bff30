// talvo-spool's command line: modes and their options as table entries, the
// parse, and the usage and help texts.
#pragma once

// The command line of talvo-spool: a command (a mode) and its options, each
// mode with a table of its own, parsed with getopt_long, so that a new mode
// or option is one more table entry.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spool/broker_mode.h"
#include "spool/filing.h"
#include "spool/spool_error.h"

namespace talvo::spool {

// The settings of every mode; each mode's options set some of them.
struct Options {
  std::vector<std::filesystem::path> operands;
  std::optional<std::string> json;
  Folders folders;
  std::vector<std::filesystem::path> drives;  // check's drives, in the order given
  std::optional<std::filesystem::path> talvo, talvoCommand, state, defaultDrive;
  int workers = 1;
  BrokerOptions broker;  // check, watch and work through a broker
};

// One option of a mode: "--NAME VALUE" or "--NAME=VALUE", or "--NAME" alone
// when it takes no value (an empty `value`). `apply` stores what was given,
// and throws UsageError for a value it cannot take.
struct OptionEntry {
  std::string_view name;   // without the leading "--"
  std::string_view value;  // what the usage calls its value, "DIR"; empty for a flag
  std::string_view help;   // one line for the help text
  void (*apply)(Options& options, std::string_view value);
};

// One mode of the program and the options it takes.
struct ModeEntry {
  std::string_view name;      // "check"
  std::string_view operands;  // "FILE...", for the usage
  std::string_view summary;   // one line for the help text
  std::span<const OptionEntry> options;
  int (*run)(const Options& options);
};

// A command line that does not say what to do: an unknown command or
// option, an option of another mode, a missing or bad value, a wrong
// number of operands.
class UsageError : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

// What the command line asks for.
struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  const ModeEntry* mode = nullptr;  // nothing for the program's own --help and --version
  Options options;
};

// Parses "PROGRAM MODE [OPTION|OPERAND]..." ("--" ends the options) or
// "PROGRAM --help|--version". "--help" after a mode asks for that mode's
// help. Throws UsageError, naming the argument at fault; an option that
// another mode takes is refused as that mode's.
CommandLine parseCommandLine(std::span<char* const> arguments, std::span<const ModeEntry> modes);

// The usage of every mode, one synopsis each, for errors and --help.
std::string usageText(std::span<const ModeEntry> modes);

// One mode's synopsis, summary and options, one line each, for MODE --help.
std::string modeHelp(const ModeEntry& mode);

}  // namespace talvo::spool
