// The DOS system services that the run-time services and the interpreter
// are written against: files, directories, memory, keyboard, program starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace talvo::platform {

using FileHandle = std::uint16_t;

// Standard handles, as DOS numbers them.
inline constexpr FileHandle kStandardInput = 0;
inline constexpr FileHandle kStandardOutput = 1;

enum class OpenAccess : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
enum class SeekOrigin : std::uint8_t { Start = 0, Current = 1, End = 2 };

// File attribute bits.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

struct DosVersion {
  std::uint8_t major;
  std::uint8_t minor;  // as DOS prints it: 2.10 is minor 10
};

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;  // 1 to 12
  std::uint8_t day;    // 1 to 31
};

struct DosTime {
  std::uint8_t hour, minute, second, hundredths;
};

// One directory entry found by a search.
struct DirEntry {
  std::string name;  // the name as the host has it
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};

// Where a DOS name leads on the host, and whether anything is there.
struct HostName {
  std::string path;
  bool present = false;
};

// The DOS system services on which the run-time services and the interpreter
// are written. Every name is a DOS name on the one drive C:; every failure is
// a DOS error code. Nothing here ends the process except exitProcess.
class Dos {
 public:
  virtual ~Dos() = default;

  // System facts.
  virtual DosVersion version() = 0;
  // The command tail as DOS lays it out: the characters (127 at most), then CR.
  virtual std::string commandTail() = 0;
  // The environment, one "NAME=value" entry a string, in order.
  virtual std::vector<std::string> environment() = 0;
  virtual DosDate date() = 0;
  virtual DosTime time() = 0;

  // Ctrl-Break checking, shared with the programs that are started.
  virtual bool breakChecking() = 0;
  virtual void setBreakChecking(bool on) = 0;

  // The run's own handlers (on the host: the signals that it answers itself,
  // such as a write past the file-size limit). Installed at start-up, handed
  // back around each program start and at the end.
  virtual void installHandlers() = 0;
  virtual void restoreHandlers() = 0;

  // Memory, in 16-byte paragraphs: the program's own block, as function 4Ah
  // resizes it. Errors: ArenaTrashed (records damaged), NotEnoughMemory
  // (largestFreeBlock then says what there is), InvalidBlock (not a block).
  virtual std::uint32_t programParagraphs() = 0;
  virtual std::uint32_t largestFreeBlock() = 0;
  virtual Status resizeProgramBlock(std::uint32_t paragraphs) = 0;

  // Device information: whether a standard handle is the console.
  virtual bool isConsole(FileHandle standardHandle) = 0;

  // Keyboard: discard type-ahead; wait for one key, not echoed. A key of -1
  // means that standard input has ended.
  virtual void flushKeyboard() = 0;
  virtual int readKey() = 0;

  // Files. Errors: FileNotFound, PathNotFound, TooManyOpenFiles,
  // AccessDenied, InvalidAccess, SharingViolation, LockViolation; device
  // failures come back as FailOnCriticalError with their critical error.
  virtual Result<FileHandle> open(std::string_view name, OpenAccess access) = 0;
  // Creates the file, or truncates an existing one, and opens it for reading and writing.
  virtual Result<FileHandle> create(std::string_view name, std::uint8_t attributes = 0) = 0;
  // Reads up to buffer.size() bytes; 0 at the end of the file.
  virtual Result<std::size_t> read(FileHandle file, std::span<char> buffer) = 0;
  // Writes the bytes; fewer written than given means the disk is full.
  virtual Result<std::size_t> write(FileHandle file, std::span<const char> bytes) = 0;
  virtual Result<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekOrigin origin) = 0;
  virtual Status close(FileHandle file) = 0;
  // Handle duplication (45h, 46h), as redirection uses it.
  virtual Result<FileHandle> duplicate(FileHandle file) = 0;
  virtual Status forceDuplicate(FileHandle file, FileHandle target) = 0;

  // Names and directories. The current directory is given without drive and
  // without leading backslash, in capitals ("" at the root, "DIR\SUB").
  virtual char currentDrive() = 0;
  virtual Result<std::string> currentDirectory() = 0;
  virtual Status changeDirectory(std::string_view name) = 0;
  virtual Status makeDirectory(std::string_view name) = 0;
  virtual Status removeDirectory(std::string_view name) = 0;
  virtual Status deleteFile(std::string_view name) = 0;
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  virtual Result<std::uint8_t> attributes(std::string_view name) = 0;
  virtual Status setAttributes(std::string_view name, std::uint8_t attributes) = 0;
  // The entries of a directory that match a DOS pattern ("DIR\*.*", "*.BAT",
  // "NAME"), with DOS wildcard matching, each under the name DOS reads it
  // as; "." and ".." are not listed. NoMoreFiles when nothing matches,
  // PathNotFound when the directory does not exist, AccessDenied when a name
  // without wildcards matches two entries.
  virtual Result<std::vector<DirEntry>> findFiles(std::string_view pattern) = 0;
  // The host path that a DOS name resolves to inside the drive.
  virtual Result<std::string> hostPath(std::string_view name) = 0;
  // The host path of hostPath and, from the same resolution of the name,
  // whether attributes would find something there (a file, a directory or
  // a device). The errors of hostPath.
  virtual Result<HostName> hostName(std::string_view name) {
    auto path = hostPath(name);
    if (!path) return path.failure();
    return HostName{*path, attributes(name).ok()};
  }

  // Load and execute (4Bh): the program, a DOS name; the tail as DOS lays it
  // out (count byte, characters, CR); a copy of the environment. The current
  // directory and the Ctrl-Break setting go to the program and come back
  // from it. Gives the program's return code. Errors: FileNotFound,
  // PathNotFound, AccessDenied, NotEnoughMemory, BadFormat.
  virtual Result<int> execute(std::string_view program, std::string_view tail,
                              std::span<const std::string> environment) = 0;

  // Host programs, for the interpreter: the full host path of a program found
  // on the host PATH (FileNotFound when there is none), and its start with its
  // arguments as they are and the standard handles as they stand. Gives its
  // exit status. The current directory is the program's working directory.
  // A program that outlives its time limit is asked to stop (SIGTERM), and
  // killed ten seconds later if it has not; its status is then 124, as
  // timeout(1) gives it.
  // A host program may run confined (what it can reach of the host); a start
  // that confinement refuses is AccessDenied.
  virtual Result<std::string> findHostProgram(std::string_view name) = 0;
  virtual Result<int> executeHost(std::string_view hostProgram, std::span<const std::string> arguments,
                                  std::span<const std::string> environment,
                                  std::optional<std::chrono::milliseconds> timeLimit) = 0;

  // Ends the process (4Ch), handing the shared DOS state back to the caller.
  [[noreturn]] virtual void exitProcess(int code) = 0;
};

}  // namespace talvo::platform
