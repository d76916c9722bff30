// Confinement: the ruleset parser and defaults, Landlock rulesets by program
// and folders, and the seccomp filter that leaves Unix sockets only.
#include "platform/programs/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files/drive_resolver.h"

namespace talvo::platform {

namespace {

// Access rights by the Landlock ABI that brought them. The kernel header of
// an older system lacks the later ones; their values are the kernel's ABI.
constexpr std::uint64_t kFsExecute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t kFsWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t kFsReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kFsReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kFsRemoveDir = LANDLOCK_ACCESS_FS_REMOVE_DIR;
constexpr std::uint64_t kFsRemoveFile = LANDLOCK_ACCESS_FS_REMOVE_FILE;
constexpr std::uint64_t kFsMakeChar = LANDLOCK_ACCESS_FS_MAKE_CHAR;
constexpr std::uint64_t kFsMakeDir = LANDLOCK_ACCESS_FS_MAKE_DIR;
constexpr std::uint64_t kFsMakeReg = LANDLOCK_ACCESS_FS_MAKE_REG;
constexpr std::uint64_t kFsMakeSock = LANDLOCK_ACCESS_FS_MAKE_SOCK;
constexpr std::uint64_t kFsMakeFifo = LANDLOCK_ACCESS_FS_MAKE_FIFO;
constexpr std::uint64_t kFsMakeBlock = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
constexpr std::uint64_t kFsMakeSym = LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr std::uint64_t kFsRefer = 1ULL << 13;                 // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;              // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;              // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;               // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;            // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6
constexpr int kRuleNetPort = 2;                                // ABI 4

constexpr std::uint64_t kFsAbi1 = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile |
                                  kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock |
                                  kFsMakeSym;

constexpr std::uint64_t kReadAccess = kFsExecute | kFsReadFile | kFsReadDir;
// Everything but making device nodes.
constexpr std::uint64_t kWriteAccess = kReadAccess | kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeDir |
                                       kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeSym | kFsRefer | kFsTruncate |
                                       kFsIoctlDev;
// Plain files only (no folders, links or other nodes): what zip needs to
// write a new archive beside the old one and rename it over it, or, for an
// archive with more than one link, to copy the new one over it.
constexpr std::uint64_t kReplaceAccess = kReadAccess | kFsWriteFile | kFsMakeReg | kFsRemoveFile | kFsTruncate;
// The rights that a rule on a single file (not a directory) may carry.
constexpr std::uint64_t kFileAccess = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

// The ruleset's attributes as the kernel reads them; each ABI knows a prefix.
struct RulesetAttributes {
  std::uint64_t handledFs = 0;
  std::uint64_t handledNet = 0;  // ABI 4
  std::uint64_t scoped = 0;      // ABI 6
};

struct NetPortRule {
  std::uint64_t allowedAccess;
  std::uint64_t port;
};

constexpr std::string_view kProgram = "talvo-command: ";
constexpr std::size_t kLargestRulesFile = 64 * 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

long landlockAbi() { return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION); }

// The controlling terminal and that of the standard handles, as they are
// when the interpreter starts (a command's redirection changes them later).
std::vector<std::string> terminalPaths() {
  std::vector<std::string> paths{"/dev/tty"};
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!::isatty(fd)) continue;
    if (const char* name = ::ttyname(fd)) paths.emplace_back(name);
  }
  return paths;
}

std::string joinedList(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += i + 1 == items.size() ? " and " : ", ";
    joined += items[i];
  }
  return joined;
}

// The seccomp filter that leaves a host program Unix sockets only: socket()
// and socketpair() of any other family fail with EAFNOSUPPORT, and the
// multiplexed socketcall() (which a filter cannot look into) and io_uring
// (whose operations a filter does not see) fail with EPERM. It covers the
// 32-bit system call tables that the native kernel also runs; a call made
// through any other architecture's table kills the program.
struct SocketFilter {
  std::vector<sock_filter> program;
  std::string error;  // why there is none
};

std::vector<std::uint32_t> compatArchitectures(std::uint32_t native) {
  if (native == SCMP_ARCH_X86_64) return {SCMP_ARCH_X86, SCMP_ARCH_X32};
  if (native == SCMP_ARCH_AARCH64) return {SCMP_ARCH_ARM};
  if (native == SCMP_ARCH_PPC64 || native == SCMP_ARCH_PPC64LE) return {SCMP_ARCH_PPC};
  if (native == SCMP_ARCH_S390X) return {SCMP_ARCH_S390};
  return {};
}

SocketFilter socketFilter() {
  SocketFilter filter;
  std::uint32_t errnoAction = SECCOMP_RET_ERRNO;
  if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &errnoAction) != 0) {
    filter.error = "this kernel has no seccomp filter to keep host programs from sockets other than Unix ones";
    return filter;
  }
  auto fail = [&filter](std::string_view step, int result) {
    filter.error = "the socket filter cannot be made (" + std::string(step) + ": " + std::strerror(-result) + ")";
  };
  std::unique_ptr<void, void (*)(void*)> context(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
  if (!context) {
    fail("seccomp_init", -ENOMEM);
    return filter;
  }
  // No new privileges is set by the program's start itself, just before.
  int result = seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_NNP, 0);
  if (result == 0) result = seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (result != 0) {
    fail("seccomp_attr_set", result);
    return filter;
  }
  for (std::uint32_t arch : compatArchitectures(seccomp_arch_native())) {
    result = seccomp_arch_add(context.get(), arch);
    if (result != 0 && result != -EEXIST) {
      fail("seccomp_arch_add", result);
      return filter;
    }
  }
  struct Refusal {
    int syscall;
    int error;
    bool unlessUnix;
  };
  const Refusal refusals[] = {
      {SCMP_SYS(socket), EAFNOSUPPORT, true},
      {SCMP_SYS(socketpair), EAFNOSUPPORT, true},
      {SCMP_SYS(socketcall), EPERM, false},
      {SCMP_SYS(io_uring_setup), EPERM, false},
  };
  // The first argument (the family) is not AF_UNIX; written out in full
  // rather than through SCMP_A0, whose compound literal leaves fields unnamed.
  const scmp_arg_cmp notUnix{.arg = 0, .op = SCMP_CMP_NE, .datum_a = AF_UNIX, .datum_b = 0};
  for (const Refusal& refusal : refusals) {
    result = refusal.unlessUnix
                 ? seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(static_cast<std::uint32_t>(refusal.error)),
                                    refusal.syscall, 1, notUnix)
                 : seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(static_cast<std::uint32_t>(refusal.error)),
                                    refusal.syscall, 0);
    if (result != 0) {
      fail("seccomp_rule_add", result);
      return filter;
    }
  }
  // The program, as the kernel takes it, read back from a memory file.
  posix::UniqueFd memory(static_cast<int>(::syscall(SYS_memfd_create, "talvo-socket-filter", MFD_CLOEXEC)));
  if (!memory) {
    fail("memfd_create", -errno);
    return filter;
  }
  result = seccomp_export_bpf(context.get(), memory.get());
  if (result != 0) {
    fail("seccomp_export_bpf", result);
    return filter;
  }
  struct stat status {};
  if (::fstat(memory.get(), &status) != 0 || status.st_size <= 0 ||
      status.st_size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
    fail("seccomp_export_bpf", -EINVAL);
    return filter;
  }
  filter.program.resize(static_cast<std::size_t>(status.st_size) / sizeof(sock_filter));
  std::size_t bytes = filter.program.size() * sizeof(sock_filter);
  if (::pread(memory.get(), filter.program.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
    filter.program.clear();
    fail("reading the filter", -EIO);
  }
  return filter;
}

// The socket filter depends on the kernel alone: it is made once a process,
// and a process forked after it was made inherits it.
const SocketFilter& preparedSocketFilter() {
  static const SocketFilter filter = socketFilter();
  return filter;
}

}  // namespace

void prepareSocketFilter() { (void)preparedSocketFilter(); }

namespace {
// Whether this process already has the socket filter, inherited by every
// program it starts: then a start has nothing to load.
bool socketFilterInForce = false;
}  // namespace

bool applySocketFilterToThisProcess() {
  const SocketFilter& filter = preparedSocketFilter();
  if (filter.program.empty()) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  sock_fprog program{static_cast<unsigned short>(filter.program.size()),
                     const_cast<sock_filter*>(filter.program.data())};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return false;
  socketFilterInForce = true;
  return true;
}

ParsedRules parseConfinementRules(std::string_view text) {
  ParsedRules parsed;
  int number = 0;
  while (!text.empty() && !parsed.error) {
    std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](std::string what) { parsed.error = "line " + std::to_string(number) + ": " + what; };
    // A line that starts with an absolute path names the program its rule is for.
    std::string_view program;
    if (line.front() == '/') {
      program = line.substr(0, line.find_first_of(" \t"));
      line = trimmed(line.substr(program.size()));
      if (line.empty()) {
        fail("\"" + std::string(program) + "\" needs a rule");
        continue;
      }
    }
    std::size_t blank = line.find_first_of(" \t");
    std::string_view access = line.substr(0, blank);
    std::string_view what = blank == std::string_view::npos ? std::string_view() : trimmed(line.substr(blank));
    if (what.empty()) {
      fail("\"" + std::string(access) + "\" needs what it applies to");
    } else if (access == "read" || access == "replace" || access == "write") {
      PathRule rule;
      rule.access = access == "write"     ? PathRule::Access::Write
                    : access == "replace" ? PathRule::Access::Replace
                                          : PathRule::Access::Read;
      rule.program = std::string(program);
      if (what == "drive") {
        rule.target = PathRule::Target::Drive;
      } else if (what == "terminal") {
        rule.target = PathRule::Target::Terminal;
      } else if (what == "argument-folders") {
        rule.target = PathRule::Target::ArgumentFolders;
      } else if (what.front() == '\\') {
        rule.target = PathRule::Target::DriveFolder;
        rule.path = std::string(what);
      } else if (what.front() == '/') {
        rule.path = std::string(what);
      } else {
        fail("\"" + std::string(what) +
             "\" is neither an absolute host path, a folder of the drive, drive, argument-folders nor terminal");
        continue;
      }
      parsed.rules.paths.push_back(std::move(rule));
    } else if (!program.empty() && (access == "connect" || access == "bind")) {
      fail("a program's rule is read, replace or write, not \"" + std::string(access) + "\"");
    } else if (access == "connect" || access == "bind") {
      auto port = portNumber(what);
      if (!port) {
        fail("\"" + std::string(what) + "\" is no TCP port");
        continue;
      }
      (access == "connect" ? parsed.rules.connectPorts : parsed.rules.bindPorts).push_back(*port);
    } else {
      fail("\"" + std::string(access) + "\" is no rule (read, replace, write, connect or bind)");
    }
  }
  return parsed;
}

ConfinementRules defaultConfinementRules() {
  using Target = PathRule::Target;
  using Access = PathRule::Access;
  ConfinementRules rules;
  for (const char* path : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/var/lib/clamav"})
    rules.paths.push_back(PathRule{Target::HostPath, path, Access::Read, {}});
  rules.paths.push_back(PathRule{Target::Drive, {}, Access::Read, {}});
  rules.paths.push_back(PathRule{Target::HostPath, "/dev/null", Access::Write, {}});
  rules.paths.push_back(PathRule{Target::Terminal, {}, Access::Write, {}});
  // What each tool writes.
  rules.paths.push_back(PathRule{Target::DriveFolder, "\\90210", Access::Write, "/usr/bin/unzip"});
  rules.paths.push_back(PathRule{Target::DriveFolder, "\\90210", Access::Write, "/usr/bin/find"});
  rules.paths.push_back(PathRule{Target::DriveFolder, "\\SCANTEMP", Access::Write, "/usr/bin/clamscan"});
  rules.paths.push_back(PathRule{Target::ArgumentFolders, {}, Access::Replace, "/usr/bin/zip"});
  // The daemon's identity is read from /proc.
  rules.paths.push_back(PathRule{Target::HostPath, "/proc", Access::Read, "/usr/bin/talvo-clamdid"});
  rules.paths.push_back(PathRule{Target::HostPath, "/proc", Access::Read, "/usr/bin/talvo-clamdscan"});
  return rules;
}

std::optional<ConfinementSetting> confinementSetting(std::optional<std::string_view> value) {
  if (!value || value->empty()) return ConfinementSetting::AsFarAsPossible;
  if (*value == "require") return ConfinementSetting::Required;
  if (*value == "off") return ConfinementSetting::Off;
  return std::nullopt;
}

int ProgramConfinement::enter() const noexcept {
  if (!confined_) return 0;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (ruleset_ && ::syscall(SYS_landlock_restrict_self, ruleset_->get(), 0) != 0) return errno;
  if (!filter_.empty() && !socketFilterInForce) {
    sock_fprog program{static_cast<unsigned short>(filter_.size()), const_cast<sock_filter*>(filter_.data())};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return errno;
  }
  return 0;
}

HostConfinement::HostConfinement(ConfinementSetting setting, ParsedRules parsed, std::string driveRoot)
    : setting_(setting), driveRoot_(std::move(driveRoot)) {
  takeRules(std::move(parsed));
}

HostConfinement::HostConfinement(ConfinementSetting setting, std::string driveRoot)
    : setting_(setting), driveRoot_(std::move(driveRoot)), rulesFromDrive_(true) {
  // What "terminal" names is the terminals of the interpreter's start, before
  // any command's redirection: found out now, whatever the rules say later.
  terminals_ = terminalPaths();
}

void HostConfinement::takeRules(ParsedRules parsed) {
  rules_ = std::move(parsed.rules);
  if (terminals_.empty()) {
    for (const PathRule& rule : rules_.paths) {
      if (rule.target == PathRule::Target::Terminal) {
        terminals_ = terminalPaths();
        break;
      }
    }
  }
  if (parsed.error) refuse(std::string(kConfinementFile) + " " + *parsed.error);
}

void HostConfinement::refuse(std::string_view reason) {
  built_ = true;
  refuses_ = true;
  notice_ = std::string(kProgram) + "host programs are not started: " + std::string(reason);
}

void HostConfinement::build(const DriveResolver& drive) {
  built_ = true;
  if (setting_ == ConfinementSetting::Off) return;
  if (rulesFromDrive_) {
    auto read = readDriveRules(drive);
    if (!read) {
      refuse(read.refusal);
      return;
    }
    takeRules(std::move(*read.parsed));
    if (refuses_) return;
  }
  Shortfalls missing;
  takeSocketFilter(missing);
  findLandlockRights(missing);
  if (landlock_) openFixedPlaces(drive);
  resolveProgramPaths();
  sayWhatIsMissing(missing);
}

void HostConfinement::takeSocketFilter(Shortfalls& missing) {
  const SocketFilter& filter = preparedSocketFilter();
  filter_ = filter.program;
  missing.noFilter = filter.error;
}

void HostConfinement::findLandlockRights(Shortfalls& missing) {
  long abi = landlockAbi();
  if (abi < 0) {
    missing.noLandlock = errno == EOPNOTSUPP ? "Landlock is turned off in this kernel" : "this kernel has no Landlock";
    return;
  }
  missing.abi = abi;
  handledFs_ = kFsAbi1;
  if (abi >= 2) handledFs_ |= kFsRefer;
  if (abi >= 3)
    handledFs_ |= kFsTruncate;
  else
    missing.landlock.emplace_back("truncation of files outside the drive");
  if (abi >= 4) handledNet_ = kNetBindTcp | kNetConnectTcp;
  // Without the socket filter, TCP is Landlock's to refuse.
  else if (!filter_.empty())
    missing.landlock.emplace_back("TCP connections");
  if (abi >= 5) handledFs_ |= kFsIoctlDev;
  // Pathname Unix sockets (a local clamd's) are not scoped: only abstract ones are.
  if (abi >= 6)
    scoped_ = kScopeAbstractUnixSocket | kScopeSignal;
  else
    missing.landlock.emplace_back("abstract Unix sockets and signals to processes outside");
  landlock_ = true;
}

void HostConfinement::openFixedPlaces(const DriveResolver& drive) {
  if (::stat(drive.root().c_str(), &rootStatus_) != 0) rootStatus_ = {};
  for (std::size_t i = 0; i < rules_.paths.size(); ++i) {
    const PathRule& rule = rules_.paths[i];
    std::vector<std::string> paths;
    if (rule.target == PathRule::Target::HostPath) paths = {rule.path};
    if (rule.target == PathRule::Target::Drive) paths = {driveRoot_};
    if (rule.target == PathRule::Target::Terminal) paths = terminals_;
    for (const std::string& path : paths) {
      // A path that this host does not have has nothing to allow.
      int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      if (fd >= 0) fixedPlaces_.push_back(FixedPlace{i, posix::UniqueFd(fd), path});
    }
  }
}

void HostConfinement::resolveProgramPaths() {
  // A rule for a program names it as its resolved executable, as the
  // program that starts is named: a link to it gets its rules, a program of
  // its name elsewhere does not.
  for (const PathRule& rule : rules_.paths) {
    std::string resolved = rule.program;
    if (!rule.program.empty()) {
      if (char* real = ::realpath(rule.program.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
      }
    }
    programPaths_.push_back(std::move(resolved));
  }
}

void HostConfinement::sayWhatIsMissing(const Shortfalls& shortfalls) {
  std::vector<std::string> missing;
  if (!shortfalls.noLandlock.empty())
    missing.push_back(shortfalls.noLandlock);
  else if (!shortfalls.landlock.empty())
    missing.push_back("this kernel's Landlock (ABI " + std::to_string(shortfalls.abi) + ") does not confine " +
                      joinedList(shortfalls.landlock));
  if (!shortfalls.noFilter.empty()) missing.push_back(shortfalls.noFilter);
  if (missing.empty()) return;
  std::string shortfall = missing.front();
  for (std::size_t i = 1; i < missing.size(); ++i) shortfall += "; " + missing[i];
  if (setting_ == ConfinementSetting::Required) {
    refuses_ = true;
    notice_ = std::string(kProgram) + "host programs are not started (" + std::string(kConfinementVariable) +
              "=require): " + shortfall;
  } else {
    bool nothing = !shortfalls.noLandlock.empty() && !shortfalls.noFilter.empty();
    notice_ = std::string(kProgram) +
              (nothing ? "host programs run unconfined: " : "host programs run partly confined: ") + shortfall;
  }
}

bool HostConfinement::addPlace(int ruleset, int fd, PathRule::Access rights, const std::string& path,
                               std::vector<std::string>& failures) const {
  struct stat status {};
  std::uint64_t access = rights == PathRule::Access::Write     ? kWriteAccess
                         : rights == PathRule::Access::Replace ? kReplaceAccess
                                                               : kReadAccess;
  if (::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) access &= kFileAccess;
  landlock_path_beneath_attr beneath{};
  beneath.allowed_access = access & handledFs_;
  beneath.parent_fd = fd;
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0) return true;
  failures.push_back("allowing " + path + " (" + std::strerror(errno) + ")");
  return false;
}

std::vector<HostConfinement::FixedPlace> HostConfinement::placesNow(std::string_view program,
                                                                    std::span<const std::string> arguments,
                                                                    const DriveResolver& drive) const {
  std::vector<FixedPlace> places;
  for (std::size_t i = 0; i < rules_.paths.size(); ++i) {
    const PathRule& rule = rules_.paths[i];
    if (!programPaths_[i].empty() && programPaths_[i] != program) continue;
    if (rule.target == PathRule::Target::DriveFolder) {
      // As it is now: a folder made during the run (the scanner's) counts
      // from the first start after it was made. Opened without following
      // any link, so that what the rule allows stays inside the drive.
      auto resolved = drive.resolve("", rule.path);
      if (!resolved || !resolved->isDirectory() || resolved->isLink) continue;
      posix::UniqueFd folder(drive.openInside(resolved->hostPath, O_PATH | O_DIRECTORY));
      if (folder) places.push_back(FixedPlace{i, std::move(folder), resolved->hostPath});
    } else if (rule.target == PathRule::Target::ArgumentFolders) {
      // The folder of each argument that names a file in the drive (the
      // upload that zip rewrites beside itself), but never the root, which
      // holds the drive's programs and rules.
      const std::string& root = drive.root();
      for (const std::string& argument : arguments) {
        if (!argument.starts_with(root == "/" ? root : root + "/")) continue;
        ParentDirectory parent = drive.parentInside(argument);
        struct stat file {
        }, folder{};
        if (!parent.fd || parent.leaf.empty() ||
            ::fstatat(parent.fd.get(), parent.leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(file.st_mode) || ::fstat(parent.fd.get(), &folder) != 0 ||
            (folder.st_dev == rootStatus_.st_dev && folder.st_ino == rootStatus_.st_ino))
          continue;
        places.push_back(FixedPlace{i, std::move(parent.fd), argument});
      }
    }
  }
  return places;
}

std::shared_ptr<const posix::UniqueFd> HostConfinement::makeRuleset(std::string_view program,
                                                                    std::span<const FixedPlace> placesNow,
                                                                    std::vector<std::string>& failures) const {
  RulesetAttributes attributes{handledFs_, handledNet_, scoped_};
  std::size_t size = scoped_ != 0       ? sizeof attributes
                     : handledNet_ != 0 ? offsetof(RulesetAttributes, handledNet) + sizeof attributes.handledNet
                                        : sizeof attributes.handledFs;
  auto ruleset =
      std::make_shared<posix::UniqueFd>(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
  if (!*ruleset) return nullptr;
  auto applies = [&](std::size_t rule) { return programPaths_[rule].empty() || programPaths_[rule] == program; };
  for (const FixedPlace& place : fixedPlaces_)
    if (applies(place.rule))
      addPlace(ruleset->get(), place.fd.get(), rules_.paths[place.rule].access, place.path, failures);
  for (const FixedPlace& place : placesNow)
    addPlace(ruleset->get(), place.fd.get(), rules_.paths[place.rule].access, place.path, failures);
  if (handledNet_ != 0) {
    auto addPorts = [&](const std::vector<std::uint16_t>& ports, std::uint64_t access) {
      for (std::uint16_t port : ports) {
        NetPortRule rule{access, port};
        if (::syscall(SYS_landlock_add_rule, ruleset->get(), kRuleNetPort, &rule, 0) != 0)
          failures.push_back("allowing TCP port " + std::to_string(port) + " (" + std::strerror(errno) + ")");
      }
    };
    addPorts(rules_.connectPorts, kNetConnectTcp);
    addPorts(rules_.bindPorts, kNetBindTcp);
  }
  return ruleset;
}

std::optional<ProgramConfinement> HostConfinement::confine(std::string_view program,
                                                           std::span<const std::string> arguments,
                                                           const DriveResolver& drive) {
  if (!built_) build(drive);
  std::vector<std::string> failures;
  std::shared_ptr<const posix::UniqueFd> ruleset;
  if (!refuses_ && setting_ != ConfinementSetting::Off && landlock_) {
    // A ruleset is made once for a program and the places its rules name
    // now, told apart by their inodes: a cached ruleset holds on to the
    // inodes of its rules, so no other folder can come to have one of them.
    bool own = false;
    for (const std::string& path : programPaths_) own = own || (!path.empty() && path == program);
    std::vector<FixedPlace> places = placesNow(program, arguments, drive);
    std::string key = own ? std::string(program) : std::string();
    for (const FixedPlace& place : places) {
      struct stat status {};
      if (::fstat(place.fd.get(), &status) != 0) status = {};
      key +=
          "\n" + std::to_string(place.rule) + ":" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    if (auto made = rulesets_.find(key); made != rulesets_.end()) {
      ruleset = made->second;
    } else {
      ruleset = makeRuleset(program, places, failures);
      // A kernel that has Landlock but cannot make this start's ruleset (out
      // of descriptors or memory) gets no start at all, never an unconfined one.
      if (!ruleset) {
        std::string line = std::string(kProgram) +
                           "a host program is not started: its Landlock ruleset cannot be made (" +
                           std::strerror(errno) + ")\r\n";
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        return std::nullopt;
      }
      rulesets_.emplace(std::move(key), ruleset);
    }
  }
  if (!failures.empty() && !refuses_) {
    std::string shortfall = "this start cannot be confined fully: " + joinedList(failures);
    if (setting_ == ConfinementSetting::Required) {
      std::string line = std::string(kProgram) + "a host program is not started (" + std::string(kConfinementVariable) +
                         "=require): " + shortfall + "\r\n";
      [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
      return std::nullopt;
    }
    if (notice_.empty()) notice_ = std::string(kProgram) + "host programs run partly confined: " + shortfall;
  }
  // Said once, at the first start: an interpreter that runs built-ins only
  // has nothing to say.
  if (!noticeGiven_ && !notice_.empty()) {
    std::string line = notice_ + "\r\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    noticeGiven_ = true;
  }
  if (refuses_) return std::nullopt;
  if (setting_ == ConfinementSetting::Off) return ProgramConfinement();
  return ProgramConfinement(std::move(ruleset), filter_);
}

HostConfinement::HostConfinement(std::string refusal) { refuse(refusal); }

HostConfinement::~HostConfinement() = default;

HostConfinement::DriveRules HostConfinement::readDriveRules(const DriveResolver& drive) {
  std::string file = std::string(kConfinementFile);
  auto resolved = drive.resolve("", "\\" + file);
  if (!resolved) return {std::nullopt, file + " cannot be found out"};
  if (!resolved->exists) return {ParsedRules{defaultConfinementRules(), {}}, {}};
  if (resolved->outwardLink || resolved->isDirectory() || resolved->device != DeviceName::None)
    return {std::nullopt, file + " is no file of the drive"};

  int fd = ::open(resolved->hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {std::nullopt, file + " cannot be read: " + std::strerror(errno)};
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while (text.size() <= kLargestRulesFile) {
    got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  int readError = errno;
  ::close(fd);
  if (got < 0) return {std::nullopt, file + " cannot be read: " + std::strerror(readError)};
  if (text.size() > kLargestRulesFile) return {std::nullopt, file + " is too big"};
  return {parseConfinementRules(text), {}};
}

std::unique_ptr<HostConfinement> loadHostConfinement(const std::string& driveRoot,
                                                     std::optional<std::string_view> setting) {
  auto chosen = confinementSetting(setting);
  if (!chosen)
    return std::make_unique<HostConfinement>(std::string(kConfinementVariable) + "=" + std::string(*setting) +
                                             " is no setting (require or off)");
  if (*chosen == ConfinementSetting::Off) return std::make_unique<HostConfinement>(*chosen, ParsedRules{}, driveRoot);
  return std::make_unique<HostConfinement>(*chosen, driveRoot);
}

}  // namespace talvo::platform
