// parseCommandLine through getopt_long over the modes' option tables, with
// an option of another mode refused as that mode's.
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

const ModeEntry* findMode(std::span<const ModeEntry> modes, std::string_view name) {
  auto found = std::find_if(modes.begin(), modes.end(), [&](const ModeEntry& mode) { return mode.name == name; });
  return found == modes.end() ? nullptr : &*found;
}

bool modeTakes(const ModeEntry& mode, std::string_view option) {
  return std::any_of(mode.options.begin(), mode.options.end(),
                     [&](const OptionEntry& opt) { return opt.name == option; });
}

// "watch", "watch and work": the modes that take the option.
std::string modesTaking(std::span<const ModeEntry> modes, std::string_view option) {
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

std::string optionUsage(const OptionEntry& opt) {
  std::string text = "--" + std::string(opt.name);
  if (!opt.value.empty()) text += " " + std::string(opt.value);
  return text;
}

// The name of a long option as written, without "--" and "=VALUE".
std::string_view writtenName(std::string_view argument) {
  if (argument.starts_with("--")) argument.remove_prefix(2);
  return argument.substr(0, argument.find('='));
}

}  // namespace

CommandLine parseCommandLine(std::span<char* const> arguments, std::span<const ModeEntry> modes) {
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
  std::vector<const OptionEntry*> known;
  for (const auto& mode : modes)
    for (const auto& opt : mode.options)
      if (std::none_of(known.begin(), known.end(), [&](const OptionEntry* seen) { return seen->name == opt.name; }))
        known.push_back(&opt);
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
      const OptionEntry& opt = *known[static_cast<std::size_t>(got - kFirstOption)];
      if (!modeTakes(*line.mode, opt.name))
        throw UsageError("--" + std::string(opt.name) + " is an option of " + modesTaking(modes, opt.name) +
                         ", not of " + std::string(line.mode->name));
      opt.apply(line.options, optarg ? std::string_view(optarg) : std::string_view());
    } else if (got == ':') {
      throw UsageError("--" + std::string(writtenName(argument)) + " needs a value");
    } else if (!argument.starts_with("--")) {
      throw UsageError("unknown option " + std::string(argument));
    } else {
      auto name = writtenName(argument);
      bool flag = std::any_of(known.begin(), known.end(),
                              [&](const OptionEntry* opt) { return opt->name == name && opt->value.empty(); });
      if ((flag || name == "help") && argument.find('=') != std::string_view::npos)
        throw UsageError("--" + std::string(name) + " takes no value");
      throw UsageError("unknown option " + std::string(argument.substr(0, argument.find('='))));
    }
  }
  for (int i = optind; i < argc; ++i) line.options.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (help) line.action = CommandLine::Action::Help;
  return line;
}

std::string usageText(std::span<const ModeEntry> modes) {
  constexpr std::size_t kWidth = 100;
  std::string text;
  for (const auto& mode : modes) {
    std::string start =
        std::string(text.empty() ? "usage: " : "       ") + std::string(kProgram) + " " + std::string(mode.name) + " ";
    std::string indent(start.size(), ' ');
    std::string current = start;
    std::vector<std::string> words;
    for (const auto& opt : mode.options) words.push_back("[" + optionUsage(opt) + "]");
    if (!mode.operands.empty()) words.emplace_back(mode.operands);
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

std::string modeHelp(const ModeEntry& mode) {
  std::string text = "usage: " + std::string(kProgram) + " " + std::string(mode.name) + " [OPTION]..." +
                     (mode.operands.empty() ? "" : " " + std::string(mode.operands)) + "\n" +
                     std::string(mode.summary) + "\n\n";
  std::size_t column = std::string_view("--help").size();
  for (const auto& opt : mode.options) column = std::max(column, optionUsage(opt).size());
  auto entry = [&](const std::string& usage, std::string_view help) {
    text += "  " + usage + std::string(column + 2 - usage.size(), ' ') + std::string(help) + "\n";
  };
  for (const auto& opt : mode.options) entry(optionUsage(opt), opt.help);
  entry("--help", "this help");
  return text;
}

}  // namespace talvo::spool
