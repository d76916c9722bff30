// Confinement of the host programs the interpreter starts: the drive's
// ruleset file, Landlock rulesets per program and a socket filter.
#pragma once

#include <linux/filter.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/drive_resolver.h"
#include "posix/unique_fd.h"

namespace talvo::platform {

// The name of the ruleset file in the drive's root, as DOS names it.
inline constexpr std::string_view kConfinementFile = "CONFINE.LST";

// The environment variable that says how strictly host programs are confined:
// unset or empty, as far as the kernel can and a notice for the rest;
// "require", not at all rather than partly; "off", never.
inline constexpr std::string_view kConfinementVariable = "TALVO_CONFINE";

enum class ConfinementSetting : std::uint8_t { AsFarAsPossible, Required, Off };

// One path rule of the ruleset file: read (read, list, run), replace (that,
// and create, change, rename and delete plain files) or write (all of that,
// and make and remove folders, links and other nodes) beneath a host path, the
// drive's root, a folder of the drive, the folder of each argument that
// names a file in a folder of the drive, or the terminal the interpreter
// runs on. A rule with a program applies to that program only.
struct PathRule {
  enum class Target : std::uint8_t { HostPath, Drive, DriveFolder, ArgumentFolders, Terminal };
  Target target = Target::HostPath;
  std::string path;  // for HostPath: absolute; for DriveFolder: a DOS path from the root ("\90210")
  enum class Access : std::uint8_t { Read, Replace, Write };
  Access access = Access::Read;
  std::string program;  // the absolute host path of the program it applies to; empty: every program
  friend bool operator==(const PathRule&, const PathRule&) = default;
};

struct ConfinementRules {
  std::vector<PathRule> paths;
  std::vector<std::uint16_t> connectPorts;  // TCP ports that may be connected to
  std::vector<std::uint16_t> bindPorts;     // TCP ports that may be listened on
};

// The rules of a ruleset file, or what is wrong with it ("line 3: ...").
struct ParsedRules {
  ConfinementRules rules;
  std::optional<std::string> error;
};

// Parses the ruleset file: one rule a line ("read PATH", "replace PATH",
// "write PATH", "connect PORT", "bind PORT"), where PATH is an absolute host path, "drive",
// a folder of the drive written as a DOS path from its root ("\90210"),
// "argument-folders" or "terminal"; a line that starts with an absolute host
// path names the program that its read, replace or write rule applies to
// ("/usr/bin/unzip write \90210"). Blank lines and lines starting with "#"
// are skipped, and a line may end in CR LF.
ParsedRules parseConfinementRules(std::string_view text);

// The rules that hold when the drive has no ruleset file: those of the
// default drive's.
ConfinementRules defaultConfinementRules();

// The setting that a TALVO_CONFINE value names; std::nullopt for one that
// names none.
std::optional<ConfinementSetting> confinementSetting(std::optional<std::string_view> value);

// The confinement of one host program start, made in the parent before the
// fork: the Landlock ruleset for this program (shared with other starts
// where its places cannot change) and the socket filter shared by all.
class ProgramConfinement {
 public:
  ProgramConfinement() = default;
  ProgramConfinement(std::shared_ptr<const posix::UniqueFd> ruleset, std::span<const sock_filter> filter)
      : confined_(true), ruleset_(std::move(ruleset)), filter_(filter) {}

  // In the child, between fork and execve: enters the confinement (no new
  // privileges, then the Landlock ruleset, then the socket filter). Uses
  // async-signal-safe calls only. Gives 0, or the errno of what failed.
  int enter() const noexcept;

 private:
  bool confined_ = false;                           // false: not even no new privileges
  std::shared_ptr<const posix::UniqueFd> ruleset_;  // none: no Landlock
  std::span<const sock_filter> filter_;             // a BPF program; empty: no filter
};

// The confinement of the host programs that one interpreter starts. What
// the running kernel can enforce is found out once, before the first host
// program starts. Each start gets a Landlock ruleset made of the rules for
// every program and those for the program that starts, with the folders
// that they name through the drive or the arguments as they are at that
// moment; starts with the same rules and folders share one. Every start
// also gets a seccomp filter that leaves it Unix sockets only.
class HostConfinement {
 public:
  // The confinement to these rules for a drive with this root. A rules error
  // refuses every host program start.
  HostConfinement(ConfinementSetting setting, ParsedRules parsed, std::string driveRoot);
  // The confinement to the rules of the drive's ruleset file (the defaults
  // when there is none), read at the first host program start, so that an
  // interpreter that runs built-ins only reads nothing. A file that cannot
  // be read, or a rules error, refuses every host program start.
  HostConfinement(ConfinementSetting setting, std::string driveRoot);
  // A confinement that refuses every host program start, for this reason.
  explicit HostConfinement(std::string refusal);
  ~HostConfinement();
  HostConfinement(const HostConfinement&) = delete;
  HostConfinement& operator=(const HostConfinement&) = delete;

  // Before each host program start, with the program's resolved host path
  // and its arguments: the confinement it enters; std::nullopt when it must
  // not start. The drive's folders, and the ruleset file, are looked up
  // through drive, the resolver of the drive that the starter works on (the
  // one with this confinement's root). The first time, finds out what the
  // kernel can enforce and says on standard error what cannot be confined
  // or why starts are refused.
  std::optional<ProgramConfinement> confine(std::string_view program, std::span<const std::string> arguments,
                                            const DriveResolver& drive);

 private:
  // A place that a rule names, opened (for the fixed ones, once).
  struct FixedPlace {
    std::size_t rule;
    posix::UniqueFd fd;
    std::string path;
  };
  // What the kernel cannot enforce, gathered while the confinement is built.
  struct Shortfalls {
    long abi = 0;
    std::vector<std::string> landlock;  // what this kernel's Landlock cannot confine
    std::string noLandlock;             // why Landlock confines nothing at all
    std::string noFilter;               // why sockets are not filtered
  };
  // The rules of the drive's ruleset file, or why there are none.
  struct DriveRules {
    std::optional<ParsedRules> parsed;
    std::string refusal;
    explicit operator bool() const { return parsed.has_value(); }
  };
  static DriveRules readDriveRules(const DriveResolver& drive);
  void takeRules(ParsedRules parsed);
  void refuse(std::string_view reason);
  // Finds out, once, what the kernel can enforce and opens the places that
  // the rules name outside the drive's folders.
  void build(const DriveResolver& drive);
  void takeSocketFilter(Shortfalls& missing);
  void findLandlockRights(Shortfalls& missing);
  void openFixedPlaces(const DriveResolver& drive);
  void resolveProgramPaths();
  void sayWhatIsMissing(const Shortfalls& shortfalls);
  // The folders that the program's rules name through the drive or its
  // arguments, as they are now.
  std::vector<FixedPlace> placesNow(std::string_view program, std::span<const std::string> arguments,
                                    const DriveResolver& drive) const;
  // A new ruleset for the program with those folders, or nullptr (and
  // errno) when none can be made.
  std::shared_ptr<const posix::UniqueFd> makeRuleset(std::string_view program, std::span<const FixedPlace> placesNow,
                                                     std::vector<std::string>& failures) const;
  bool addPlace(int ruleset, int fd, PathRule::Access access, const std::string& path,
                std::vector<std::string>& failures) const;

  ConfinementSetting setting_ = ConfinementSetting::AsFarAsPossible;
  ConfinementRules rules_;
  std::string driveRoot_;
  std::vector<std::string> terminals_;  // what "terminal" names
  bool rulesFromDrive_ = false;         // the rules are the ruleset file's, read when built
  bool built_ = false;
  bool noticeGiven_ = false;
  bool refuses_ = false;
  bool landlock_ = false;
  std::uint64_t handledFs_ = 0;
  std::uint64_t handledNet_ = 0;
  std::uint64_t scoped_ = 0;
  std::vector<sock_filter> filter_;        // the socket filter's BPF program; empty: none
  std::vector<std::string> programPaths_;  // each path rule's program, resolved (or empty)
  std::vector<FixedPlace> fixedPlaces_;
  // The rulesets made so far: by program ("" for programs without rules of
  // their own) and the inodes of the folders their rules name now.
  std::map<std::string, std::shared_ptr<const posix::UniqueFd>, std::less<>> rulesets_;
  struct stat rootStatus_ {};
  std::string notice_;  // what could not be confined, or why starts are refused
};

// Makes the socket filter that host program starts get, once for this
// process and the processes forked from it after this call.
void prepareSocketFilter();

// Puts the socket filter on this process itself, so that every process
// forked from it and every program it starts has it, and no later start
// loads it again (the kernel compiles a filter at each load). For a process
// whose every host program start would get the filter anyway. False when
// there is no filter to put or the kernel refuses it.
bool applySocketFilterToThisProcess();

// The confinement under the setting that this environment's TALVO_CONFINE
// names, to the rules of the ruleset file of the drive with this root (the
// defaults when there is none), which is read at the first host program
// start. A setting that names none refuses every host program start.
std::unique_ptr<HostConfinement> loadHostConfinement(const std::string& driveRoot,
                                                     std::optional<std::string_view> setting);

}  // namespace talvo::platform
