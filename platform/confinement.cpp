/*
 * Turns a drive's confinement rules into a Landlock ruleset and applies it to host programs about
 * to start. loadHostConfinement reads the setting and the rules file and gives a HostConfinement;
 * a problem found there becomes an object that refuses starts, not an error for the caller. The
 * kernel is asked for nothing until the first admitStart, which runs build once, writes the notice
 * and says whether programs may start. The process that is to become the program then calls enter,
 * which relies on the ruleset descriptor that build left in ruleset_, so admitStart has to come
 * first.
 */
#include "platform/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstring>

#include "platform/drive_resolver.h"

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
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;  // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6
constexpr int kRuleNetPort = 2;                                 // ABI 4

constexpr std::uint64_t kFsAbi1 = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                                  kFsRemoveFile | kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock |
                                  kFsMakeFifo | kFsMakeBlock | kFsMakeSym;

// A read rule carries execution too: without it the programs and libraries under /usr could be
// opened but not run.
constexpr std::uint64_t kReadAccess = kFsExecute | kFsReadFile | kFsReadDir;
// Everything but making device nodes.
constexpr std::uint64_t kWriteAccess = kReadAccess | kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeDir |
                                       kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeSym | kFsRefer |
                                       kFsTruncate | kFsIoctlDev;
// The rights that a rule on a single file (not a directory) may carry.
constexpr std::uint64_t kFileAccess = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

// The ruleset's attributes as the kernel reads them; each ABI knows a prefix.
struct RulesetAttributes {
  // A right named here is denied unless a rule allows it; a right left out stays unrestricted by
  // the ruleset. This is why a right that the ABI lacks is reported as a shortfall in build.
  std::uint64_t handledFs = 0;
  std::uint64_t handledNet = 0;  // ABI 4
  std::uint64_t scoped = 0;      // ABI 6
};

// Passed to the kernel as raw memory for a kRuleNetPort rule, so the order and width of the two
// fields must not change.
struct NetPortRule {
  std::uint64_t allowedAccess;
  std::uint64_t port;
};

constexpr std::string_view kProgram = "talvo-command: ";
constexpr std::size_t kLargestRulesFile = 64 * 1024;

// Gives a view into the caller's text, valid only as long as that text. A carriage return is
// dropped at the end alone, which lets a file with CRLF line ends parse like one with LF.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The whole text must be decimal digits for 1 to 65535: "80" gives 80, while "80x" stops short of
// the end, "70000" exceeds 0xFFFF and "0" names no usable port. Without the range check the cast
// would wrap 70000 to 4464.
std::optional<std::uint16_t> portNumber(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// With the version flag the call makes no ruleset and returns the ABI number; on failure it
// returns -1, and build reads errno straight afterwards to tell the reason.
long landlockAbi() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// The controlling terminal and that of the standard handles, as they are
// when the interpreter starts (a command's redirection changes them later).
std::vector<std::string> terminalPaths() {
  std::vector<std::string> paths{"/dev/tty"};
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!::isatty(fd)) continue;
    // ttyname may reuse its buffer at the next call, so the name is copied into the list at once.
    // Handles on the same terminal give the same path several times, which only repeats a rule.
    if (const char* name = ::ttyname(fd)) paths.emplace_back(name);
  }
  return paths;
}

std::string joinedList(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with " and ", earlier ones with a comma: for three items, i = 1
    // gives ", " and i = 2 gives " and ", so the text reads "a, b and c".
    if (i > 0) joined += i + 1 == items.size() ? " and " : ", ";
    joined += items[i];
  }
  return joined;
}

}  // namespace

// Takes one rule a line, an access word and what it applies to, and stops at the first error.
// Rules parsed before the error stay in the result, so a caller has to look at error before using
// them.
ParsedRules parseConfinementRules(std::string_view text) {
  ParsedRules parsed;
  int number = 0;
  while (!text.empty() && !parsed.error) {
    std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines and comments are skipped, so the number in an error matches the
    // line an editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](std::string what) { parsed.error = "line " + std::to_string(number) + ": " + what; };
    std::size_t blank = line.find_first_of(" \t");
    std::string_view access = line.substr(0, blank);
    // Only the first run of blanks separates the two parts: "read /opt/my tools" gives the path
    // "/opt/my tools", with its inner blank kept.
    std::string_view what = blank == std::string_view::npos ? std::string_view() : trimmed(line.substr(blank));
    if (what.empty()) {
      fail("\"" + std::string(access) + "\" needs what it applies to");
    } else if (access == "read" || access == "write") {
      PathRule rule;
      rule.write = access == "write";
      if (what == "drive") {
        rule.target = PathRule::Target::Drive;
      } else if (what == "terminal") {
        rule.target = PathRule::Target::Terminal;
      } else if (what.front() == '/') {
        rule.path = std::string(what);
      } else {
        fail("\"" + std::string(what) + "\" is neither an absolute host path nor drive nor terminal");
        continue;
      }
      parsed.rules.paths.push_back(std::move(rule));
    } else if (access == "connect" || access == "bind") {
      auto port = portNumber(what);
      if (!port) {
        fail("\"" + std::string(what) + "\" is no TCP port");
        continue;
      }
      (access == "connect" ? parsed.rules.connectPorts : parsed.rules.bindPorts).push_back(*port);
    } else {
      fail("\"" + std::string(access) + "\" is no rule (read, write, connect or bind)");
    }
  }
  return parsed;
}

// Used when the drive has no rules file. No ports are listed, so from ABI 4 on TCP connects and
// binds are denied altogether.
ConfinementRules defaultConfinementRules() {
  ConfinementRules rules;
  for (const char* path : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/var/lib/clamav"})
    rules.paths.push_back(PathRule{PathRule::Target::HostPath, path, false});
  rules.paths.push_back(PathRule{PathRule::Target::Drive, {}, true});
  rules.paths.push_back(PathRule{PathRule::Target::HostPath, "/dev/null", true});
  rules.paths.push_back(PathRule{PathRule::Target::Terminal, {}, true});
  return rules;
}

// The words are matched exactly, case included: "OFF" gives nullopt, which loadHostConfinement
// turns into a refusal instead of falling back to a weaker setting.
std::optional<ConfinementSetting> confinementSetting(std::optional<std::string_view> value) {
  if (!value || value->empty()) return ConfinementSetting::AsFarAsPossible;
  if (*value == "require") return ConfinementSetting::Required;
  if (*value == "off") return ConfinementSetting::Off;
  return std::nullopt;
}

HostConfinement::HostConfinement(ConfinementSetting setting, ParsedRules parsed, std::string driveRoot)
    : setting_(setting), rules_(std::move(parsed.rules)), driveRoot_(std::move(driveRoot)) {
  for (const PathRule& rule : rules_.paths) {
    if (rule.target == PathRule::Target::Terminal) {
      terminals_ = terminalPaths();
      break;
    }
  }
  // Marking the object as built keeps build from running on half-parsed rules, and the refusal
  // holds whether or not the setting is Required.
  if (parsed.error) {
    built_ = true;
    refuses_ = true;
    notice_ = std::string(kProgram) + "host programs are not started: " + std::string(kConfinementFile) + " " +
              *parsed.error;
  }
}

// Fills ruleset_, notice_ and refuses_ from the rules and the kernel's ABI. Missing abilities are
// gathered in shortfalls rather than ending the work, so that what the kernel can confine is still
// confined and the setting decides at the end whether that is enough.
void HostConfinement::build() {
  built_ = true;
  if (setting_ == ConfinementSetting::Off) return;

  std::vector<std::string> shortfalls;  // what this kernel cannot confine
  std::string unconfined;               // why nothing at all is confined
  long abi = landlockAbi();
  if (abi < 0) {
    unconfined = errno == EOPNOTSUPP ? "Landlock is turned off in this kernel" : "this kernel has no Landlock";
  } else {
    RulesetAttributes attributes;
    attributes.handledFs = kFsAbi1;
    // The size tells the kernel how much of the structure to read: 8 bytes up to ABI 3, 16 for ABI
    // 4 and 5, 24 from ABI 6. It has to grow together with the fields that are set.
    std::size_t size = sizeof attributes.handledFs;
    // No shortfall is noted for ABI 1: there Landlock denies moving or linking files between
    // directories outright, so the lack makes it stricter, not looser.
    if (abi >= 2) attributes.handledFs |= kFsRefer;
    if (abi >= 3) attributes.handledFs |= kFsTruncate;
    else shortfalls.emplace_back("truncation of files outside the drive");
    if (abi >= 4) {
      attributes.handledNet = kNetBindTcp | kNetConnectTcp;
      size = offsetof(RulesetAttributes, handledNet) + sizeof attributes.handledNet;
    } else {
      shortfalls.emplace_back("TCP connections");
    }
    if (abi >= 5) attributes.handledFs |= kFsIoctlDev;
    if (abi >= 6) {
      // Pathname Unix sockets (a local clamd's) are not scoped: only abstract ones are.
      attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
      size = sizeof attributes;
    } else {
      shortfalls.emplace_back("abstract Unix sockets and signals to processes outside");
    }

    int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) {
      unconfined = std::string("the Landlock ruleset cannot be made: ") + std::strerror(errno);
      shortfalls.clear();
    } else {
      ruleset_ = ruleset;
      for (const PathRule& rule : rules_.paths) {
        std::vector<std::string> paths{rule.path};
        if (rule.target == PathRule::Target::Drive) paths = {driveRoot_};
        if (rule.target == PathRule::Target::Terminal) paths = terminals_;
        for (const std::string& path : paths) {
          // A path that this host does not have has nothing to allow.
          int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
          if (fd < 0) continue;
          struct stat status {};
          std::uint64_t access = rule.write ? kWriteAccess : kReadAccess;
          // The kernel rejects a rule on a file that carries directory rights. For a write rule on
          // /dev/null this leaves execute, read, write, truncate and device ioctl.
          if (::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) access &= kFileAccess;
          landlock_path_beneath_attr beneath{};
          // A rule may name only rights that the ruleset handles, or the kernel rejects it. On ABI
          // 2, for example, truncate and device ioctl drop out here.
          beneath.allowed_access = access & attributes.handledFs;
          beneath.parent_fd = fd;
          if (::syscall(SYS_landlock_add_rule, ruleset_, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
            shortfalls.push_back("allowing " + path + " (" + std::strerror(errno) + ")");
          ::close(fd);
        }
      }
      if (attributes.handledNet != 0) {
        auto addPorts = [&](const std::vector<std::uint16_t>& ports, std::uint64_t access) {
          for (std::uint16_t port : ports) {
            NetPortRule rule{access, port};
            if (::syscall(SYS_landlock_add_rule, ruleset_, kRuleNetPort, &rule, 0) != 0)
              shortfalls.push_back("allowing TCP port " + std::to_string(port) + " (" + std::strerror(errno) + ")");
          }
        };
        addPorts(rules_.connectPorts, kNetConnectTcp);
        addPorts(rules_.bindPorts, kNetBindTcp);
      }
    }
  }

  std::string shortfall;
  if (!unconfined.empty()) {
    shortfall = unconfined;
  } else if (!shortfalls.empty()) {
    shortfall = "this kernel's Landlock (ABI " + std::to_string(abi) + ") does not confine " + joinedList(shortfalls);
  }
  if (shortfall.empty()) return;
  // Any shortfall is enough to refuse, even a single path or port rule that could not be added. On
  // ABI 5 with "require", the missing scoping of abstract sockets and signals alone stops host
  // programs.
  if (setting_ == ConfinementSetting::Required) {
    refuses_ = true;
    notice_ = std::string(kProgram) + "host programs are not started (" + std::string(kConfinementVariable) +
              "=require): " + shortfall;
  } else {
    notice_ = std::string(kProgram) + (unconfined.empty() ? "host programs run partly confined: "
                                                          : "host programs run unconfined: ") + shortfall;
  }
}

HostConfinement::HostConfinement(std::string refusal)
    : built_(true), refuses_(true), notice_(std::string(kProgram) + "host programs are not started: " + refusal) {}

HostConfinement::~HostConfinement() {
  if (ruleset_ >= 0) ::close(ruleset_);
}

// May be called before each start: build and the notice happen the first time only, while the
// answer is given anew from refuses_.
bool HostConfinement::admitStart() {
  if (!built_) build();
  // Said once, at the first start: an interpreter that runs built-ins only
  // has nothing to say.
  if (!noticeGiven_ && !notice_.empty()) {
    std::string line = notice_ + "\r\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  }
  noticeGiven_ = true;
  return !refuses_;
}

// Gives 0 or an errno value. The restriction cannot be undone and passes to children, so this
// belongs in the process about to execute the program, not in the interpreter. Giving up new
// privileges comes first because an unprivileged process may not restrict itself otherwise;
// without a ruleset, that is the only step taken.
int HostConfinement::enter() const noexcept {
  if (setting_ == ConfinementSetting::Off) return 0;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (ruleset_ >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset_, 0) != 0) return errno;
  return 0;
}

// "off" returns before the rules file is looked at, so a broken file does not matter then. A
// missing file gives the default rules, but an empty one gives no rules at all, which allows
// nothing that the ruleset handles.
std::unique_ptr<HostConfinement> loadHostConfinement(const std::string& driveRoot,
                                                     std::optional<std::string_view> setting) {
  auto chosen = confinementSetting(setting);
  if (!chosen)
    return std::make_unique<HostConfinement>(std::string(kConfinementVariable) + "=" + std::string(*setting) +
                                     " is no setting (require or off)");
  if (*chosen == ConfinementSetting::Off)
    return std::make_unique<HostConfinement>(*chosen, ParsedRules{}, driveRoot);

  std::string file = std::string(kConfinementFile);
  auto resolved = DriveResolver(driveRoot).resolve("", "\\" + file);
  if (!resolved) return std::make_unique<HostConfinement>(file + " cannot be found out");
  if (!resolved->exists)
    return std::make_unique<HostConfinement>(*chosen, ParsedRules{defaultConfinementRules(), {}}, driveRoot);
  if (resolved->outwardLink || resolved->isDirectory() || resolved->device != DeviceName::None)
    return std::make_unique<HostConfinement>(file + " is no file of the drive");

  int fd = ::open(resolved->hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::make_unique<HostConfinement>(file + " cannot be read: " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  // The loop may pass the limit by up to one buffer, which is how a file that is too big shows
  // itself: exactly 65536 bytes are accepted, 65537 are refused below.
  while (text.size() <= kLargestRulesFile) {
    got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Saved before close, which may overwrite errno.
  int readError = errno;
  ::close(fd);
  if (got < 0) return std::make_unique<HostConfinement>(file + " cannot be read: " + std::strerror(readError));
  if (text.size() > kLargestRulesFile) return std::make_unique<HostConfinement>(file + " is too big");
  return std::make_unique<HostConfinement>(*chosen, parseConfinementRules(text), driveRoot);
}

}  // namespace talvo::platform
