// Programs that are not built in: DOS programs and batch files on the drive,
// then host programs on the host PATH.
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "interpreter/interpreter.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "platform/command_tail.h"
#include "platform/files/dos_names.h"
#include "platform/host/environment.h"

namespace talvo::interpreter {
namespace {

constexpr std::array<std::string_view, 3> kProgramExtensions{".COM", ".EXE", ".BAT"};

bool hasPath(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

bool isBatchName(std::string_view name) {
  return platform::equalNoCase(platform::extensionOf(lastComponent(name)), ".BAT");
}

// A host PATH ("/usr/bin:/bin") also reaches the interpreter as PATH; its
// entries are no DOS directories and are not searched as such.
bool isDosDirectory(std::string_view entry) { return !entry.empty() && entry.find(':', 2) == std::string_view::npos; }

// A word written as a DOS path: it has a backslash, or starts with a drive.
bool isDosPathForm(std::string_view word) {
  bool drive =
      word.size() >= 2 && word[1] == ':' && ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
  return drive || word.find('\\') != std::string_view::npos;
}

// The time limit of host programs: TALVO_TIME_LIMIT, in whole seconds.
constexpr std::string_view kTimeLimitVariable = "TALVO_TIME_LIMIT";
constexpr unsigned kLongestTimeLimit = 86400;

struct TimeLimit {
  bool valid = true;
  std::optional<std::chrono::milliseconds> limit;  // none: no limit
};

TimeLimit timeLimitIn(const std::vector<std::string>& environment) {
  auto text = platform::variableValue(environment, kTimeLimitVariable, platform::NameCase::Ignored);
  if (!text) return {};
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds == 0 || seconds > kLongestTimeLimit)
    return TimeLimit{false, std::nullopt};
  return TimeLimit{true, std::chrono::seconds(seconds)};
}

}  // namespace

bool Interpreter::isFile(std::string_view name) {
  auto found = dos_.attributes(name);
  return found && (*found & platform::kDirectory) == 0;
}

std::optional<std::string> Interpreter::findProgram(std::string_view name) {
  std::string_view last = lastComponent(name);
  std::size_t dot = last.rfind('.');
  auto lookIn = [&](std::string prefix) -> std::optional<std::string> {
    std::string candidate = prefix + std::string(name);
    if (dot != std::string_view::npos) {
      std::string extension = platform::upperCase(last.substr(dot));
      for (std::string_view known : kProgramExtensions)
        if (extension == known && isFile(candidate)) return candidate;
      return std::nullopt;
    }
    for (std::string_view extension : kProgramExtensions)
      if (isFile(candidate + std::string(extension))) return candidate + std::string(extension);
    return std::nullopt;
  };
  if (auto found = lookIn("")) return found;
  if (hasPath(name)) return std::nullopt;
  auto path = platform::variableValue(environment_, "PATH", platform::NameCase::Ignored);
  if (!path) return std::nullopt;
  for (std::string_view rest = *path; !rest.empty();) {
    std::size_t end = std::min(rest.size(), rest.find(';'));
    std::string_view entry = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (!isDosDirectory(entry)) continue;
    std::string prefix(entry);
    if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
    if (auto found = lookIn(prefix)) return found;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Interpreter::hostArguments(std::string_view tail) {
  std::vector<std::string> arguments;
  for (std::string& word : splitAtBlanks(tail)) {
    // A DOS path, or a name of something that is there in any case, reaches
    // the host program as the host path; anything else as it is written. A
    // word that begins with "-" is a switch, as it is to a DOS program, even
    // when a file of that name lies in the directory (an upload named "-D"
    // must not turn "-d" into a file name): only its DOS path form converts.
    bool option = word.starts_with('-');
    bool pathForm = isDosPathForm(word);
    if (!hasWildcards(word) && (pathForm || !option)) {
      auto host = dos_.hostName(word);
      if (host && (pathForm || host->present)) {
        arguments.push_back(std::move(host->path));
        continue;
      }
      // A name that two host entries answer to (they differ only in case or
      // in trailing blanks and dots) is refused: written as it is, it would
      // let the host program open one of them.
      if (!host && host.error() == platform::DosError::AccessDenied) return std::nullopt;
    }
    arguments.push_back(std::move(word));
  }
  return arguments;
}

void Interpreter::runExternal(std::string_view name, std::string_view tail, bool call) {
  if (hasWildcards(name)) return cannotRun(messages::kBadCommand, kNotFoundLevel);
  if (auto program = findProgram(name)) {
    if (isBatchName(*program)) return startBatchProgram(name, *program, tail, call);
    return runDosProgram(*program, tail);
  }
  if (auto host = findHostProgramFor(name)) return runHostProgram(*host, tail);
  cannotRun(messages::kBadCommand, kNotFoundLevel);
}

void Interpreter::cannotRun(std::string_view message, int level) {
  writeLine(message);
  errorlevel_ = level;
}

void Interpreter::startBatchProgram(std::string_view name, const std::string& program, std::string_view tail,
                                    bool call) {
  std::vector<std::string> parameters{std::string(name)};
  for (std::string& word : splitParameters(tail)) parameters.push_back(std::move(word));
  auto current = dos_.currentDirectory();
  startBatch(absoluteName(current ? *current : std::string(), program), std::move(parameters), call);
}

void Interpreter::runDosProgram(const std::string& program, std::string_view tail) {
  // A program gets no more of the line than its own tail area holds.
  auto programTail = platform::CommandTail::fromCharacters(tail, platform::CommandTail::kAreaLength);
  auto started = dos_.execute(program, programTail.parameterBlock(), environment_);
  if (started) {
    errorlevel_ = *started & 0xFF;
    return;
  }
  cannotRun(started.error() == platform::DosError::NotEnoughMemory ? messages::kProgramTooBig : messages::kBadCommand,
            kNotStartedLevel);
}

std::optional<std::string> Interpreter::findHostProgramFor(std::string_view name) {
  if (hasPath(name)) return std::nullopt;
  auto host = dos_.findHostProgram(name);
  if (!host) {
    std::string lower = platform::lowerCase(name);
    if (lower != name) host = dos_.findHostProgram(lower);
  }
  if (!host) return std::nullopt;
  return *host;
}

void Interpreter::runHostProgram(const std::string& program, std::string_view tail) {
  // A limit the batch file got wrong must not mean no limit at all.
  TimeLimit limit = timeLimitIn(environment_);
  if (!limit.valid) return cannotRun(messages::kInvalidTimeLimit, kNotStartedLevel);
  auto arguments = hostArguments(tail);
  if (!arguments) return cannotRun(messages::kAccessDenied, kNotStartedLevel);
  auto finished = dos_.executeHost(program, std::move(*arguments), environment_, limit.limit);
  if (!finished) return cannotRun(messages::kBadCommand, kNotStartedLevel);
  errorlevel_ = *finished & 0xFF;
}

}  // namespace talvo::interpreter
