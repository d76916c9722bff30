#include "spool/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <deque>

namespace talvo::spool {
namespace {

constexpr std::string_view kProgram = "talvo-spool";
// getopt_long's values: 1 an operand (in order, with "-" leading the short
// options), ':' a missing value, '?' an unknown option; the options of the
// modes from kFirstOption on.
constexpr int kOperand = 1;
constexpr int kHelp = 255;
constexpr int kFirstOption = 256;

const ModeSpec* findMode(std::span<const ModeSpec> modes, std::string_view name) {
  auto found = std::find_if(modes.begin(), modes.end(), [&](const ModeSpec& mode) { return mode.name == name; });
  return found == modes.end() ? nullptr : &*found;
}

bool modeTakes(const ModeSpec& mode, std::string_view option) {
  return std::any_of(mode.options.begin(), mode.options.end(), [&](const OptionSpec& spec) { return spec.name == option; });
}

// "watch", "watch and work": the modes that take the option.
std::string modesTaking(std::span<const ModeSpec> modes, std::string_view option) {
  std::vector<std::string_view> names;
  for (const auto& mode : modes)
    if (modeTakes(mode, option)) names.push_back(mode.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string optionUsage(const OptionSpec& spec) {
  std::string text = "--" + std::string(spec.name);
  if (!spec.value.empty()) text += " " + std::string(spec.value);
  return text;
}

// The name of a long option as written, without "--" and "=VALUE".
std::string_view writtenName(std::string_view argument) {
  if (argument.starts_with("--")) argument.remove_prefix(2);
  return argument.substr(0, argument.find('='));
}

}  // namespace

CommandLine parseCommandLine(std::span<char* const> arguments, std::span<const ModeSpec> modes) {
  CommandLine line;
  if (arguments.size() < 2) throw UsageError("no command given");
  std::string_view first = arguments[1];
  if (first == "--help") {
    line.action = CommandLine::Action::Help;
    return line;
  }
  if (first == "--version") {
    line.action = CommandLine::Action::Version;
    return line;
  }
  line.mode = findMode(modes, first);
  if (!line.mode)
    throw UsageError(first.starts_with("-") ? "unknown option " + std::string(first) + " (a command comes first)"
                                            : "unknown command " + std::string(first));

  // Every mode's options are known to getopt_long, so that one of another
  // mode is named as such rather than as unknown.
  std::vector<const OptionSpec*> known;
  for (const auto& mode : modes)
    for (const auto& spec : mode.options)
      if (std::none_of(known.begin(), known.end(), [&](const OptionSpec* seen) { return seen->name == spec.name; }))
        known.push_back(&spec);
  std::deque<std::string> names;  // stable: getopt_long keeps pointers into them
  std::vector<option> table;
  for (std::size_t i = 0; i < known.size(); ++i) {
    names.emplace_back(known[i]->name);
    table.push_back({names.back().c_str(), known[i]->value.empty() ? no_argument : required_argument, nullptr,
                     kFirstOption + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({nullptr, 0, nullptr, 0});

  // The mode's name stands where getopt_long expects the program's.
  std::vector<char*> argv(arguments.begin() + 1, arguments.end());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size() - 1);
  optind = 0;  // a fresh scan
  opterr = 0;
  bool help = false;
  for (;;) {
    int got = getopt_long(argc, argv.data(), "-:", table.data(), nullptr);
    if (got == -1) break;
    std::string_view argument = argv[std::min(optind, argc) - 1];
    if (got == kOperand) {
      line.options.operands.emplace_back(optarg);
    } else if (got == kHelp) {
      help = true;
    } else if (got >= kFirstOption) {
      const OptionSpec& spec = *known[static_cast<std::size_t>(got - kFirstOption)];
      if (!modeTakes(*line.mode, spec.name))
        throw UsageError("--" + std::string(spec.name) + " is an option of " + modesTaking(modes, spec.name) + ", not of " +
                         std::string(line.mode->name));
      spec.apply(line.options, optarg ? std::string_view(optarg) : std::string_view());
    } else if (got == ':') {
      throw UsageError("--" + std::string(writtenName(argument)) + " needs a value");
    } else if (!argument.starts_with("--")) {
      throw UsageError("unknown option " + std::string(argument));
    } else {
      auto name = writtenName(argument);
      bool flag = std::any_of(known.begin(), known.end(), [&](const OptionSpec* spec) {
        return spec->name == name && spec->value.empty();
      });
      if ((flag || name == "help") && argument.find('=') != std::string_view::npos)
        throw UsageError("--" + std::string(name) + " takes no value");
      throw UsageError("unknown option " + std::string(argument.substr(0, argument.find('='))));
    }
  }
  for (int i = optind; i < argc; ++i) line.options.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (help) line.action = CommandLine::Action::Help;
  return line;
}

std::string usageText(std::span<const ModeSpec> modes) {
  constexpr std::size_t kWidth = 100;
  std::string text;
  for (const auto& mode : modes) {
    std::string start = std::string(text.empty() ? "usage: " : "       ") + std::string(kProgram) + " " +
                        std::string(mode.name) + " ";
    std::string indent(start.size(), ' ');
    std::string current = start;
    std::vector<std::string> words;
    for (const auto& spec : mode.options) words.push_back("[" + optionUsage(spec) + "]");
    words.emplace_back(mode.operands);
    for (const auto& word : words) {
      if (current.size() > indent.size() && current.size() + word.size() + 1 > kWidth) {
        text += current.substr(0, current.size() - 1) + "\n";
        current = indent;
      }
      current += word + " ";
    }
    text += current.substr(0, current.size() - 1) + "\n";
  }
  text += "       " + std::string(kProgram) + " MODE --help | --help | --version\n";
  return text;
}

std::string modeHelp(const ModeSpec& mode) {
  std::string text = "usage: " + std::string(kProgram) + " " + std::string(mode.name) + " [OPTION]... " +
                     std::string(mode.operands) + "\n" + std::string(mode.summary) + "\n\n";
  std::size_t column = std::string_view("--help").size();
  for (const auto& spec : mode.options) column = std::max(column, optionUsage(spec).size());
  auto entry = [&](const std::string& usage, std::string_view help) {
    text += "  " + usage + std::string(column + 2 - usage.size(), ' ') + std::string(help) + "\n";
  };
  for (const auto& spec : mode.options) entry(optionUsage(spec), spec.help);
  entry("--help", "this help");
  return text;
}

}  // namespace talvo::spool
