// PosixDos: every DOS service over host calls, names through the drive
// resolver, program starts on the screen or through the warm interpreter.
#include "platform/posix_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/command_tail.h"
#include "platform/files/dos_errors.h"
#include "platform/files/dos_names.h"
#include "platform/files/drive_resolver.h"
#include "platform/files/file_handles.h"
#include "platform/host/caught_signals.h"
#include "platform/programs/dos_state.h"
#include "platform/programs/host_program_search.h"
#include "platform/programs/interpreter_mark.h"
#include "platform/programs/process_start.h"
#include "platform/programs/program_start.h"
#include "platform/programs/warm_interpreter.h"
#include "platform/screen/program_screen.h"
#include "platform/screen/terminal_keys.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

namespace {

// A program start needs this much memory outside the program's own block.
constexpr std::uint32_t kParagraphsToStart = 0x1000;

constexpr char kDirectorySeparator = '\\';

std::string joinDosParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += kDirectorySeparator;
    joined += part;
  }
  return joined;
}

}  // namespace

class PosixDos final : public Dos {
 public:
  explicit PosixDos(PosixDosSettings settings)
      : settings_(std::move(settings)),
        resolver_(settings_.root),
        breakChecking_(settings_.breakChecking),
        programBlock_(settings_.memoryParagraphs),
        terminal_(std::move(settings_.terminal)) {
    settings_.environment = withoutStateVariable(settings_.environment);
    if (!adoptCurrentDirectory(settings_.currentDirectory)) currentParts_.clear();
  }

  ~PosixDos() override { restoreHandlers(); }

  DosVersion version() override { return settings_.version; }
  std::string commandTail() override { return CommandTail::fromCharacters(settings_.tail).programView(); }
  std::vector<std::string> environment() override { return settings_.environment; }

  DosDate date() override {
    std::tm local = now().first;
    return DosDate{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
                   static_cast<std::uint8_t>(local.tm_mday)};
  }

  DosTime time() override {
    auto [local, nanoseconds] = now();
    return DosTime{static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
                   static_cast<std::uint8_t>(std::min(local.tm_sec, 59)),
                   static_cast<std::uint8_t>(nanoseconds / 10'000'000)};
  }

  bool breakChecking() override { return breakChecking_; }
  void setBreakChecking(bool on) override { breakChecking_ = on; }

  void installHandlers() override {
    if (handlersInstalled_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    // A write past the file-size limit must fail with EFBIG (a full disk), and
    // a write into a closed pipe with EPIPE, instead of ending the process.
    ::sigaction(SIGXFSZ, &ignore, &previousFileSize_);
    ::sigaction(SIGPIPE, &ignore, &previousPipe_);
    handlersInstalled_ = true;
  }

  void restoreHandlers() override {
    if (!handlersInstalled_) return;
    // Through the record of caught signals: what was there before may be a
    // handler that a started child must reset.
    installSignalAction(SIGXFSZ, previousFileSize_);
    installSignalAction(SIGPIPE, previousPipe_);
    handlersInstalled_ = false;
  }

  std::uint32_t programParagraphs() override { return programBlock_; }
  std::uint32_t largestFreeBlock() override { return settings_.memoryParagraphs - programBlock_; }
  Status resizeProgramBlock(std::uint32_t paragraphs) override {
    if (paragraphs > settings_.memoryParagraphs) return DosError::NotEnoughMemory;
    programBlock_ = paragraphs;
    return {};
  }

  bool isConsole(FileHandle standardHandle) override { return ::isatty(standardHandle) == 1; }

  void flushKeyboard() override {
    if (terminal_) terminal_->keys().clear();
    if (::isatty(STDIN_FILENO)) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

  int readKey() override {
    // Keys that a program left unread on the terminal come first.
    bool queue = terminal_ && terminal_->isThis(STDIN_FILENO);
    return readWholeKey(STDIN_FILENO, queue ? &terminal_->keys() : nullptr);
  }

  Result<FileHandle> open(std::string_view name, OpenAccess access) override {
    int flags;
    switch (access) {
      case OpenAccess::Read:
        flags = O_RDONLY;
        break;
      case OpenAccess::Write:
        flags = O_WRONLY;
        break;
      case OpenAccess::ReadWrite:
        flags = O_RDWR;
        break;
      default:
        return DosError::InvalidAccess;
    }
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    if (resolved->device != DeviceName::None) return openDevice(resolved->device, flags);
    if (Status refused = refuseUnlessExisting(*resolved); !refused) return refused.failure();
    if (resolved->isDirectory()) return DosError::AccessDenied;
    if (access != OpenAccess::Read && resolved->isReadOnly()) return DosError::AccessDenied;
    return openExisting(*resolved, flags);
  }

  Result<FileHandle> create(std::string_view name, std::uint8_t attributes) override {
    if (attributes & (kDirectory | kVolumeLabel)) return DosError::AccessDenied;
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    if (resolved->device != DeviceName::None) return openDevice(resolved->device, O_RDWR);
    if (resolved->outwardLink) return DosError::AccessDenied;
    if (resolved->exists) {
      if (resolved->isDirectory() || resolved->isReadOnly()) return DosError::AccessDenied;
      return openExisting(*resolved, O_RDWR | O_TRUNC);
    }
    mode_t mode = (attributes & kReadOnly) ? 0444 : 0666;
    int fd = resolver_.openInside(resolved->hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
    // The read-only attribute is the owner-write bit alone: a umask that
    // takes that bit away must not make a new file read-only.
    if (fd >= 0 && !(attributes & kReadOnly)) {
      struct stat made {};
      if (::fstat(fd, &made) == 0 && !(made.st_mode & S_IWUSR))
        ::fchmod(fd, (made.st_mode & 07777) | S_IRUSR | S_IWUSR);
    }
    if (fd < 0) return beneathFailure();
    return handleFor(fd);
  }

  Result<std::size_t> read(FileHandle file, std::span<char> buffer) override { return readHandle(file, buffer); }

  Result<std::size_t> write(FileHandle file, std::span<const char> bytes) override {
    // The console device shows what is written to it on the display, as
    // the PC's does, so that the terminal only ever gets the display's cells;
    // before the display has drawn anything it goes to the terminal as it is.
    if (terminal_ && terminal_->display() && terminal_->showsDisplay() && terminal_->isThis(file)) {
      writeToScreen(*terminal_->display(), std::string_view(bytes.data(), bytes.size()));
      return bytes.size();
    }
    return writeHandle(file, bytes);
  }

  Result<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override {
    return seekHandle(file, offset, origin);
  }
  Status close(FileHandle file) override { return closeHandle(file); }
  Result<FileHandle> duplicate(FileHandle file) override { return duplicateHandle(file); }
  Status forceDuplicate(FileHandle file, FileHandle target) override { return forceDuplicateHandle(file, target); }

  char currentDrive() override { return 'C'; }
  Result<std::string> currentDirectory() override { return joinDosParts(currentParts_); }

  Status changeDirectory(std::string_view name) override {
    auto resolved = resolveExisting(name, DosError::PathNotFound, DosError::PathNotFound);
    if (!resolved) return resolved.failure();
    if (!resolved->isDirectory()) return DosError::PathNotFound;
    // Host tools started later find themselves in the same directory.
    posix::UniqueFd directory(
        resolver_.openInside(resolved->isLink ? resolved->linkTarget : resolved->hostPath, O_PATH | O_DIRECTORY));
    if (!directory) return beneathFailure(false);
    if (::fchdir(directory.get()) != 0) return lastFailure(-1, false);
    currentParts_ = resolved->dosParts;
    return {};
  }

  Status makeDirectory(std::string_view name) override {
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    if (resolved->device != DeviceName::None || resolved->outwardLink || resolved->exists)
      return DosError::AccessDenied;
    auto parent = resolver_.parentInside(resolved->hostPath);
    if (!parent.fd) return beneathFailure(false);
    if (::mkdirat(parent.fd.get(), parent.leaf.c_str(), 0777) != 0) return lastFailure(-1, false);
    return {};
  }

  Status removeDirectory(std::string_view name) override {
    auto resolved = resolveExisting(name, DosError::PathNotFound, DosError::PathNotFound);
    if (!resolved) return resolved.failure();
    if (!resolved->isDirectory() || resolved->isLink) return DosError::PathNotFound;
    // Only the current directory itself is refused as such; one above it is
    // simply not empty.
    if (resolved->dosParts == currentParts_) return DosError::CurrentDirectory;
    auto parent = resolver_.parentInside(resolved->hostPath);
    if (!parent.fd) return beneathFailure(false);
    if (::unlinkat(parent.fd.get(), parent.leaf.c_str(), AT_REMOVEDIR) != 0) return lastFailure(-1, false);
    return {};
  }

  Status deleteFile(std::string_view name) override {
    auto resolved = resolveExisting(name, DosError::AccessDenied);
    if (!resolved) return resolved.failure();
    if (resolved->isDirectory() || resolved->isReadOnly()) return DosError::AccessDenied;
    // An inward link goes, never what it leads to.
    auto parent = resolver_.parentInside(resolved->hostPath);
    if (!parent.fd) return beneathFailure();
    if (::unlinkat(parent.fd.get(), parent.leaf.c_str(), 0) != 0) return lastFailure();
    return {};
  }

  Status rename(std::string_view from, std::string_view to) override {
    auto source = resolve(from);
    if (!source) return source.failure();
    auto target = resolve(to);
    if (!target) return target.failure();
    if (source->device != DeviceName::None || target->device != DeviceName::None) return DosError::AccessDenied;
    if (source->outwardLink || target->outwardLink) return DosError::AccessDenied;
    if (!source->exists) return DosError::FileNotFound;
    if (source->isReadOnly() || target->exists) return DosError::AccessDenied;
    auto old = resolver_.parentInside(source->hostPath);
    auto fresh = resolver_.parentInside(target->hostPath);
    if (!old.fd || !fresh.fd) return beneathFailure();
    if (::renameat2(old.fd.get(), old.leaf.c_str(), fresh.fd.get(), fresh.leaf.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return lastFailure();
      if (::renameat(old.fd.get(), old.leaf.c_str(), fresh.fd.get(), fresh.leaf.c_str()) != 0) return lastFailure();
    }
    return {};
  }

  Result<std::uint8_t> attributes(std::string_view name) override {
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    if (resolved->device != DeviceName::None) return std::uint8_t{0};
    if (Status refused = refuseUnlessExisting(*resolved); !refused) return refused.failure();
    return attributesOf(resolved->status);
  }

  Status setAttributes(std::string_view name, std::uint8_t attributes) override {
    auto resolved = resolveExisting(name, DosError::AccessDenied);
    if (!resolved) return resolved.failure();
    if (attributes & (kDirectory | kVolumeLabel)) return DosError::AccessDenied;
    // Only the read-only bit has a host form; a directory keeps its write bit,
    // since DOS does not let the attribute stop changes inside a directory.
    if (resolved->isDirectory()) return {};
    mode_t mode = resolved->status.st_mode & 07777;
    mode = (attributes & kReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    auto parent = resolver_.parentInside(resolved->isLink ? resolved->linkTarget : resolved->hostPath);
    if (!parent.fd) return beneathFailure();
    // What stands there now is changed only if it is no link.
    if (::fchmodat(parent.fd.get(), parent.leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == EOPNOTSUPP) return DosError::AccessDenied;
      return lastFailure();
    }
    return {};
  }

  Result<std::vector<DirEntry>> findFiles(std::string_view pattern) override {
    auto split = splitDosPath(joinDosParts(currentParts_), pattern);
    if (!split) return split.failure();
    std::vector<std::string> parts = std::move(split).value();
    if (parts.empty()) return DosError::NoMoreFiles;
    std::string last = parts.back();
    parts.pop_back();
    auto directory = resolver_.directoryPath(parts);
    if (!directory) return directory.failure();

    bool wildcards = last.find_first_of("*?") != std::string::npos;
    if (!wildcards && deviceName(last) != DeviceName::None)
      return std::vector<DirEntry>{DirEntry{deviceName(last) == DeviceName::Null ? "NUL" : "CON", 0, 0}};

    std::vector<DirEntry> found = listMatches(*directory, last);
    if (found.empty()) return DosError::NoMoreFiles;
    // A plain name is one file: twins that differ only in case or in
    // trailing blanks and dots name none.
    if (!wildcards && found.size() > 1) return DosError::AccessDenied;
    return found;
  }

  Result<std::string> hostPath(std::string_view name) override {
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    return hostPathOf(*resolved);
  }

  Result<HostName> hostName(std::string_view name) override {
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    auto path = hostPathOf(*resolved);
    if (!path) return path.failure();
    // As attributes finds it: a device, or what exists and is no outward link.
    const bool present = resolved->device != DeviceName::None || refuseUnlessExisting(*resolved).ok();
    return HostName{std::move(*path), present};
  }

  Result<int> execute(std::string_view program, std::string_view tail,
                      std::span<const std::string> environment) override {
    auto resolved = resolve(program);
    if (!resolved) return resolved.failure();
    if (resolved->device != DeviceName::None) return DosError::AccessDenied;
    if (!resolved->exists) return DosError::FileNotFound;

    // A link to a program may lead out of the drive (the interpreter is one).
    if (Status image = checkProgramImage(*resolved); !image) return image.failure();
    if (largestFreeBlock() < kParagraphsToStart) return DosError::NotEnoughMemory;

    StartRequest request;
    request.program = resolved->hostPath;
    request.arguments.push_back(resolved->hostPath);
    if (auto characters = CommandTail::fromParameterBlock(tail).characters(); !characters.empty())
      request.arguments.push_back(std::move(characters));
    request.environment = withoutStateVariable(environment);
    auto directory = currentHostDirectory();
    if (!directory) return directory.failure();
    request.workingDirectory = *directory;
    if (settings_.warmInterpreter) request.warm = warmInterpreterFor(*resolved, request.environment);

    int handover = makeStateHandover(SharedDosState{resolver_.root(), joinDosParts(currentParts_), breakChecking_});
    if (handover >= 0) {
      request.inheritedFd = handover;
      request.environment.push_back(std::string(kStateVariable) + "=" + std::to_string(handover));
    }
    auto result = startOnScreen(request, terminal_.get());
    if (handover >= 0) {
      if (auto back = stateHandedBack(handover)) {
        breakChecking_ = back->breakChecking;
        if (adoptCurrentDirectory(back->currentDirectory)) {
          // The host's own directory follows only as a courtesy: every start
          // sets its working directory itself, so a failure changes nothing.
          if (auto directory = currentHostDirectory(); directory && ::chdir(directory->c_str()) != 0) {
          }
        }
      }
      ::close(handover);
    }
    return result;
  }

  Result<std::string> findHostProgram(std::string_view name) override {
    return findOnHostPath(settings_.environment, name);
  }

  Result<int> executeHost(std::string_view hostProgram, std::span<const std::string> arguments,
                          std::span<const std::string> environment,
                          std::optional<std::chrono::milliseconds> timeLimit) override {
    StartRequest request;
    // What starts is the resolved executable, so that the rules the
    // confinement picks for it are those of the program that really runs;
    // its first argument stays the name it was found by.
    auto executable = resolvedExecutable(hostProgram);
    if (!executable) return executable.failure();
    request.program = *executable;
    request.arguments.emplace_back(hostProgram);
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.environment = withoutStateVariable(environment);
    auto directory = currentHostDirectory();
    if (!directory) return directory.failure();
    request.workingDirectory = *directory;
    request.timeLimit = timeLimit;
    std::optional<ProgramConfinement> confined;
    if (const auto& confinement = settings_.hostConfinement) {
      confined = confinement->confine(request.program, arguments, resolver_);
      if (!confined) return DosError::AccessDenied;
      request.confinement = &*confined;
    }
    return startOnScreen(request, terminal_.get());
  }

  [[noreturn]] void exitProcess(int code) override {
    handStateBack(settings_.stateHandoverFd,
                  SharedDosState{resolver_.root(), joinDosParts(currentParts_), breakChecking_});
    // std::exit leaves this object standing: the server ends here, with
    // every process of its own reaped.
    warm_.reset();
    if (terminal_) terminal_->restore(true);
    std::fflush(nullptr);
    std::exit(code);
  }

 private:
  static constexpr std::uint8_t kVolumeLabel = 0x08;

  Result<ResolvedName> resolve(std::string_view name) const {
    return resolver_.resolve(joinDosParts(currentParts_), name);
  }

  // The refusals of an operation on an existing file or directory: a device
  // is refused with onDevice, a link out of the drive with error 5, a name
  // that is not there with onMissing.
  Result<std::string> hostPathOf(const ResolvedName& resolved) {
    if (resolved.device == DeviceName::Null) return std::string("/dev/null");
    if (resolved.device == DeviceName::Console) return consolePath(false);
    if (resolved.outwardLink) return DosError::AccessDenied;
    return resolved.hostPath;
  }

  static Status refuseUnlessExisting(const ResolvedName& resolved, DosError onDevice = DosError::AccessDenied,
                                     DosError onMissing = DosError::FileNotFound) {
    if (resolved.device != DeviceName::None) return onDevice;
    if (resolved.outwardLink) return DosError::AccessDenied;
    if (!resolved.exists) return onMissing;
    return {};
  }

  // A name resolved for an operation on what is there, with those refusals.
  Result<ResolvedName> resolveExisting(std::string_view name, DosError onDevice,
                                       DosError onMissing = DosError::FileNotFound) const {
    auto resolved = resolve(name);
    if (!resolved) return resolved.failure();
    if (Status refused = refuseUnlessExisting(*resolved, onDevice, onMissing); !refused) return refused.failure();
    return resolved;
  }

  static std::pair<std::tm, long> now() {
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    std::tm local{};
    ::localtime_r(&clock.tv_sec, &local);
    return {local, clock.tv_nsec};
  }

  static std::uint8_t attributesOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return kDirectory;
    std::uint8_t attributes = kArchive;
    if (!(status.st_mode & S_IWUSR)) attributes |= kReadOnly;
    return attributes;
  }

  Result<FileHandle> openExisting(const ResolvedName& resolved, int flags) const {
    // The link's checked target is opened, and nothing that a link put in
    // place of the name, or of a directory on its way, since it was resolved
    // is followed.
    int fd = resolver_.openInside(resolved.isLink ? resolved.linkTarget : resolved.hostPath, flags | O_NOCTTY);
    if (fd < 0) return beneathFailure();
    return handleFor(fd);
  }

  // A call made beneath the root that failed: a link met on the way is a
  // refusal, as an outward link is when the name is resolved.
  static Failure beneathFailure(bool directoryExists = true) {
    if (errno == ELOOP || errno == EXDEV) return Failure{DosError::AccessDenied};
    return lastFailure(-1, directoryExists);
  }

  std::vector<DirEntry> listMatches(const std::string& directory, std::string_view pattern) const {
    std::vector<DirEntry> found;
    int fd = resolver_.openInside(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
      ::close(fd);
      return found;
    }
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view hostName(entry->d_name);
      // An entry is matched, and listed, as the DOS name it reads as, so
      // that the name listed leads back to it; "." and ".." read as none.
      std::string_view name = dosComponent(hostName);
      if (name.empty() || !matchDosPattern(pattern, name)) continue;
      std::string path = directory + "/" + std::string(hostName);
      struct stat status {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(status.st_mode)) {
        // A link that leads out of the drive, or nowhere, is not listed.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real || !resolver_.inside(real.get()) || ::stat(real.get(), &status) != 0) continue;
      }
      found.push_back(DirEntry{std::string(name), attributesOf(status),
                               S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size)});
    }
    std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return found;
  }

  // Takes over a current directory in DOS form when it names a directory of
  // the drive, or one that is no longer there: a directory removed while it
  // was current stays current, so that what is done in it next fails as in a
  // missing directory instead of going on silently somewhere else.
  bool adoptCurrentDirectory(std::string_view dosDirectory) {
    std::string name = std::string("\\") + std::string(dosDirectory);
    auto resolved = resolver_.resolve("", name);
    if (resolved && !resolved->outwardLink && resolved->isDirectory()) {
      currentParts_ = resolved->dosParts;
      return true;
    }
    bool missing = resolved ? !resolved->exists : resolved.error() == DosError::PathNotFound;
    auto parts = splitDosPath("", name);
    if (!missing || !parts) return false;
    currentParts_.clear();
    for (const auto& part : *parts) currentParts_.push_back(upperCase(part));
    return true;
  }

  // The server of the interpreter that this program is, when it is the one
  // started first: the same file (an image that carries the interpreter's
  // mark), not replaced since. Any other program starts as it is.
  WarmInterpreter* warmInterpreterFor(const ResolvedName& program, const std::vector<std::string>& environment) {
    const std::string& image = program.isLink ? program.linkTarget : program.hostPath;
    struct stat status {};
    if (::stat(image.c_str(), &status) != 0) return nullptr;
    if (!warmTried_) {
      warmTried_ = true;
      if (carriesInterpreterMark(image)) warm_ = WarmInterpreter::start(image, environment, status);
    }
    return warm_ && warm_->serves(status) ? warm_.get() : nullptr;
  }

  // The host directory of the current directory; error 3 when it is gone.
  Result<std::string> currentHostDirectory() const { return resolver_.directoryPath(currentParts_); }

  PosixDosSettings settings_;
  DriveResolver resolver_;
  std::vector<std::string> currentParts_;
  bool breakChecking_;
  std::uint32_t programBlock_;
  std::shared_ptr<Terminal> terminal_;
  bool handlersInstalled_ = false;
  bool warmTried_ = false;
  std::unique_ptr<WarmInterpreter> warm_;
  struct sigaction previousFileSize_ {};
  struct sigaction previousPipe_ {};
};

std::unique_ptr<Dos> makePosixDos(PosixDosSettings settings) { return std::make_unique<PosixDos>(std::move(settings)); }

}  // namespace talvo::platform
