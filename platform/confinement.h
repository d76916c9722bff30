#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::platform {

// The name of the ruleset file in the drive's root, as DOS names it.
inline constexpr std::string_view kConfinementFile = "CONFINE.LST";

// The environment variable that says how strictly host programs are confined:
// unset or empty, as far as the kernel can and a notice for the rest;
// "require", not at all rather than partly; "off", never.
inline constexpr std::string_view kConfinementVariable = "TALVO_CONFINE";

enum class ConfinementSetting : std::uint8_t { AsFarAsPossible, Required, Off };

// One path rule of the ruleset file: read (read, list, run) or write (all of
// that, and create, change, rename and delete) beneath a host path, the
// drive's root, or the terminal the interpreter runs on.
struct PathRule {
  enum class Target : std::uint8_t { HostPath, Drive, Terminal };
  Target target = Target::HostPath;
  std::string path;  // for HostPath: absolute
  bool write = false;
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

// Parses the ruleset file: one rule a line ("read PATH", "write PATH",
// "connect PORT", "bind PORT"), where PATH is an absolute host path, "drive"
// or "terminal"; blank lines and lines starting with "#" are skipped, and a
// line may end in CR LF.
ParsedRules parseConfinementRules(std::string_view text);

// The rules that hold when the drive has no ruleset file: those of the
// default drive's.
ConfinementRules defaultConfinementRules();

// The setting that a TALVO_CONFINE value names; std::nullopt for one that
// names none.
std::optional<ConfinementSetting> confinementSetting(std::optional<std::string_view> value);

// The confinement of the host programs that one interpreter starts: a
// Landlock ruleset built once, before the first host program starts, with
// what the running kernel can enforce of the rules, and entered by each
// program between fork and execve, together with no new privileges.
class HostConfinement {
 public:
  // The confinement to these rules for a drive with this root. A rules error
  // refuses every host program start.
  HostConfinement(ConfinementSetting setting, ParsedRules parsed, std::string driveRoot);
  // A confinement that refuses every host program start, for this reason.
  explicit HostConfinement(std::string refusal);
  ~HostConfinement();
  HostConfinement(const HostConfinement&) = delete;
  HostConfinement& operator=(const HostConfinement&) = delete;

  // Before each host program start: the first time, builds the ruleset and
  // says on standard error what cannot be confined or why starts are
  // refused; false when the program must not start.
  bool admitStart();

  // In the child, between fork and execve: enters the confinement. Uses
  // async-signal-safe calls only. Gives 0, or the errno of what failed.
  int enter() const noexcept;

 private:
  void build();

  ConfinementSetting setting_ = ConfinementSetting::AsFarAsPossible;
  ConfinementRules rules_;
  std::string driveRoot_;
  std::vector<std::string> terminals_;  // what "terminal" names
  bool built_ = false;
  bool noticeGiven_ = false;
  bool refuses_ = false;
  int ruleset_ = -1;
  std::string notice_;  // what could not be confined, or why starts are refused
};

// Reads the ruleset file of the drive with this root (the defaults when
// there is none) and builds the confinement under the setting that this
// environment's TALVO_CONFINE names.
std::unique_ptr<HostConfinement> loadHostConfinement(const std::string& driveRoot,
                                                     std::optional<std::string_view> setting);

}  // namespace talvo::platform
