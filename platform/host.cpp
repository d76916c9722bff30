/*
 * Builds the DOS system and its host surroundings from the process's environment, command line and
 * working directory. makeDos gathers everything in one settings object, where state handed over by
 * a starting program replaces the root and supplies the current directory. The root must be
 * settled before the current directory and the confinement are derived from it, and the settings
 * are moved away when the system is made. makeHost then adds a hold on the drive and a display,
 * both after the system exists.
 */
#include "platform/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/confinement.h"
#include "platform/dos_state.h"
#include "platform/drive_lock.h"
#include "platform/drive_resolver.h"
#include "platform/posix_dos.h"

extern char** environ;

namespace talvo::platform {

namespace {

constexpr unsigned kDefaultMemoryKib = 640;
constexpr unsigned kLargestMemoryKib = 1024 * 1024;

// The "=" must follow the name directly, so "TALVO_ROOT" does not match "TALVO_ROOTS=x". The view
// points into the entry and lasts only while that string is unchanged.
std::optional<std::string_view> variable(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    std::string_view text(entry);
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=')
      return text.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit: "64k", "-1" and an overflowing number all give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "major.minor" as DOS prints it: "3.30" is 3 and 30; anything else is the default.
DosVersion versionFrom(std::optional<std::string_view> text) {
  DosVersion fallback{5, 0};
  if (!text) return fallback;
  std::size_t dot = text->find('.');
  // One or two digits before the dot and exactly two after it: "5.0" falls back, "10.00" passes.
  // Neither part can exceed 99, so the casts below lose nothing.
  if (dot == std::string_view::npos || text->size() - dot - 1 != 2 || dot == 0 || dot > 2) return fallback;
  auto major = number(text->substr(0, dot));
  auto minor = number(text->substr(dot + 1));
  if (!major || !minor) return fallback;
  return DosVersion{static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor)};
}

std::uint32_t memoryFrom(std::optional<std::string_view> text) {
  auto kib = text ? number(*text) : std::nullopt;
  if (!kib || *kib == 0 || *kib > kLargestMemoryKib) kib = kDefaultMemoryKib;
  // A paragraph is 16 bytes, so 640 KiB is 40960 paragraphs; the largest setting gives 67108864,
  // which still fits 32 bits.
  return static_cast<std::uint32_t>(*kib) * 64;
}

std::string tailFrom(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// The host working directory in DOS form when it lies inside the root, else the root.
std::string directoryInside(const std::string& root) {
  std::error_code error;
  auto here = std::filesystem::current_path(error);
  auto base = std::filesystem::canonical(root, error);
  if (error) return {};
  here = std::filesystem::weakly_canonical(here, error);
  if (error) return {};
  auto relative = here.lexically_relative(base);
  // With the root /srv/dos, /srv/dos/games/old becomes "GAMES\OLD", while /srv/other starts with
  // ".." and gives the root. The root itself is ".", which the loop skips, leaving "".
  if (relative.empty() || *relative.begin() == "..") return {};
  std::string dos;
  for (const auto& part : relative) {
    if (part == ".") continue;
    if (!dos.empty()) dos += '\\';
    dos += upperCase(part.string());
  }
  return dos;
}

std::unique_ptr<Display> displayFor() {
  if (::isatty(STDOUT_FILENO)) return makeTerminalDisplay(STDOUT_FILENO);
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return makeMemoryDisplay();
  // tty is closed before the display is returned, so the display must not depend on this
  // descriptor number.
  auto display = makeTerminalDisplay(tty);
  ::close(tty);
  return display;
}

}  // namespace

std::unique_ptr<Dos> makeDos(int argc, char** argv, HostPrograms hostPrograms) {
  PosixDosSettings settings;
  for (char** entry = environ; entry && *entry; ++entry) settings.environment.emplace_back(*entry);

  auto root = variable(settings.environment, "TALVO_ROOT");
  // An empty TALVO_ROOT counts as unset.
  if (root && !root->empty()) {
    settings.root = std::string(*root);
  } else {
    std::error_code error;
    settings.root = std::filesystem::current_path(error).string();
  }
  settings.tail = tailFrom(argc, argv);
  settings.version = versionFrom(variable(settings.environment, "TALVO_DOS_VERSION"));
  settings.memoryParagraphs = memoryFrom(variable(settings.environment, "TALVO_DOS_MEMORY"));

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
  // currentDirectory has no leading backslash; adding one makes the name absolute. A failed change
  // is ignored and the system is still returned.
  if (current) (void)dos->changeDirectory("\\" + *current);
  return dos;
}

Host makeHost(int argc, char** argv) {
  Host host;
  host.dos = makeDos(argc, argv);
  // The hold is taken on the root the system ended up with, which may be the starter's; without a
  // host path for it, none is taken.
  if (auto root = host.dos->hostPath("\\")) host.driveHold = holdDrive(*root, host.dos->environment());
  host.display = displayFor();
  return host;
}

}  // namespace talvo::platform
