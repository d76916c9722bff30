// makeHost and makeDos: the settings read and refused when they do not
// parse, the DOS state handed over, the drive held, the display chosen.
#include "platform/host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/command_tail.h"
#include "platform/files/drive_resolver.h"
#include "platform/host/environment.h"
#include "platform/posix_dos.h"
#include "platform/programs/confinement.h"
#include "platform/programs/dos_state.h"
#include "platform/screen/memory_display.h"
#include "platform/screen/terminal_display.h"
#include "posix/drive_lock.h"

extern char** environ;

namespace talvo::platform {

namespace {

constexpr unsigned kDefaultMemoryKib = 640;
constexpr unsigned kLargestMemoryKib = 1024 * 1024;

// The host's settings are POSIX variables: their names keep their case.
std::optional<std::string_view> variable(const std::vector<std::string>& environment, std::string_view name) {
  return variableValue(environment, name, NameCase::Exact);
}

std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "major.minor" as DOS prints it: "3.30" is 3 and 30, "10.00" is 10 and 0.
std::optional<DosVersion> versionFrom(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != 2 || dot == 0 || dot > 2) return std::nullopt;
  auto major = number(text.substr(0, dot));
  auto minor = number(text.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return DosVersion{static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor)};
}

// KiB, 1 to 1 GiB, in paragraphs.
std::optional<std::uint32_t> memoryFrom(std::string_view text) {
  auto kib = number(text);
  if (!kib || *kib == 0 || *kib > kLargestMemoryKib) return std::nullopt;
  return static_cast<std::uint32_t>(*kib) * 64;
}

// A setting that does not parse is refused with one line on standard error
// rather than taken for the default: a run on another system than the one
// asked for would look like a real one. An empty value counts as unset.
bool refuseStart(std::string line) {
  line += '\n';
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return false;
}

bool refuseSetting(std::string_view name, std::string_view accepted) {
  return refuseStart(std::string(name) + " must be " + std::string(accepted));
}

bool readSettings(PosixDosSettings& settings) {
  if (auto text = variable(settings.environment, "TALVO_DOS_VERSION"); text && !text->empty()) {
    auto version = versionFrom(*text);
    if (!version) return refuseSetting("TALVO_DOS_VERSION", "major.minor with two minor digits, such as 5.00");
    settings.version = *version;
  }
  settings.memoryParagraphs = kDefaultMemoryKib * 64;
  if (auto text = variable(settings.environment, "TALVO_DOS_MEMORY"); text && !text->empty()) {
    auto memory = memoryFrom(*text);
    if (!memory) return refuseSetting("TALVO_DOS_MEMORY", "a number of KiB from 1 to 1048576, such as 640");
    settings.memoryParagraphs = *memory;
  }
  return true;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  return environment;
}

// The host working directory (as the kernel names it: absolute, without
// links), or "" when it cannot be found out.
std::string hostWorkingDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) {
      path.resize(std::char_traits<char>::length(path.c_str()));
      return path;
    }
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

// The host working directory in DOS form when it lies inside the root, else the root.
std::string directoryInside(const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> base(::realpath(root.c_str(), nullptr), &std::free);
  std::string here = hostWorkingDirectory();
  if (!base || here.empty()) return {};
  std::string_view baseText(base.get());
  std::string_view rest(here);
  if (baseText != "/") {
    if (!rest.starts_with(baseText)) return {};
    rest.remove_prefix(baseText.size());
    if (!rest.empty() && rest.front() != '/') return {};
  }
  std::string dos;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the '/' before each part
    std::string_view part = rest.substr(0, rest.find('/'));
    rest.remove_prefix(part.size());
    if (part.empty()) continue;
    if (!dos.empty()) dos += '\\';
    dos += upperCase(part);
  }
  return dos;
}

// The terminal of standard output, else the controlling terminal, if any.
std::shared_ptr<Terminal> terminalFor() {
  if (auto terminal = Terminal::open(STDOUT_FILENO)) return terminal;
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return nullptr;
  auto terminal = Terminal::open(tty);
  ::close(tty);
  return terminal;
}

// Opens each closed standard handle on the null device, lowest first, so
// that no file, terminal or lock descriptor opened later takes its number
// and receives what is meant for standard input, output or error.
void openClosedStandardHandles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::unique_ptr<Dos> makeDosOn(int argc, char** argv, HostPrograms hostPrograms, std::shared_ptr<Terminal> terminal,
                               bool warmInterpreter = false) {
  openClosedStandardHandles();
  PosixDosSettings settings;
  settings.terminal = std::move(terminal);
  settings.warmInterpreter = warmInterpreter;
  settings.environment = processEnvironment();

  auto root = variable(settings.environment, "TALVO_ROOT");
  if (root && !root->empty()) {
    settings.root = std::string(*root);
  } else {
    settings.root = hostWorkingDirectory();
  }
  // The words after the program's own name.
  const std::span<const char* const> words(argv, static_cast<std::size_t>(std::max(argc, 0)));
  settings.tail = CommandTail::fromWords(words.subspan(std::min<std::size_t>(words.size(), 1))).characters();
  if (!readSettings(settings)) return nullptr;

  std::optional<SharedDosState> handedOver;
  if (auto value = variable(settings.environment, kStateVariable))
    handedOver = stateHandedOver(*value, settings.stateHandoverFd);
  if (handedOver) {
    // One system, one drive: a started program works on its starter's.
    if (!handedOver->root.empty()) settings.root = handedOver->root;
    settings.currentDirectory = handedOver->currentDirectory;
    settings.breakChecking = handedOver->breakChecking;
  } else {
    settings.currentDirectory = directoryInside(settings.root);
  }

  if (hostPrograms == HostPrograms::Confined)
    settings.hostConfinement = loadHostConfinement(settings.root, variable(settings.environment, kConfinementVariable));

  auto dos = makePosixDos(std::move(settings));
  // The host process works where DOS says it is, so that host tools do too.
  auto current = dos->currentDirectory();
  if (current) (void)dos->changeDirectory("\\" + *current);
  return dos;
}

}  // namespace

std::unique_ptr<Dos> makeDos(int argc, char** argv, HostPrograms hostPrograms) {
  return makeDosOn(argc, argv, hostPrograms, nullptr);
}

Host makeHost(int argc, char** argv) {
  Host host;
  openClosedStandardHandles();
  // Before anything of this process's own takes the number it names.
  posix::HandedDownLock handed = posix::takeHandedDownLock(processEnvironment());
  host.terminal = terminalFor();
  // The check run starts the interpreter for each of its commands: one
  // interpreter process serves them all.
  host.dos = makeDosOn(argc, argv, HostPrograms::Unconfined, host.terminal, true);
  if (!host.dos) return host;
  // A run without the hold could overlap another on the same drive: a
  // drive that cannot be held is refused like a setting that does not parse.
  auto root = host.dos->hostPath("\\");
  posix::RunHold hold =
      root ? posix::holdDrive(*root, std::move(handed))
           : posix::RunHold{{}, "the drive root (TALVO_ROOT, else the current directory) cannot be found"};
  if (!hold) {
    refuseStart(std::move(hold.refusal));
    host.dos.reset();
    return host;
  }
  host.driveHold = std::move(hold.lock);
  host.display = host.terminal ? makeTerminalDisplay(host.terminal) : makeMemoryDisplay();
  return host;
}

}  // namespace talvo::platform
