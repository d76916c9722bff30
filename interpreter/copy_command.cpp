// COPY: files copied byte for byte into a file or directory, or joined as
// text with "+", refusing a copy of a file onto itself.
#include <array>

#include "interpreter/builtins.h"
#include "interpreter/end_of_file_mark.h"
#include "interpreter/interpreter.h"
#include "interpreter/matching_files.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "platform/files/dos_names.h"
#include "platform/files/file_identity.h"

namespace talvo::interpreter {
namespace {

using platform::Dos;
using platform::FileHandle;

// The names of a COPY: the sources joined by "+", and the destination if given.
struct CopyNames {
  std::vector<std::string> sources;
  std::optional<std::string> destination;
  bool tooMany = false;
};

CopyNames parseCopyNames(std::string_view tail) {
  std::vector<std::vector<std::string>> groups;
  bool joinNext = false;
  for (const std::string& word : splitParameters(tail)) {
    if (word.starts_with('/')) continue;  // /A, /B and /V change nothing here
    std::string_view rest = word;
    bool first = true;
    while (true) {
      std::size_t plus = rest.find('+');
      std::string_view piece = rest.substr(0, plus);
      if (!piece.empty()) {
        if (groups.empty() || (!joinNext && first)) groups.emplace_back();
        groups.back().emplace_back(piece);
        joinNext = false;
      }
      if (plus == std::string_view::npos) break;
      joinNext = true;
      first = false;
      rest = rest.substr(plus + 1);
    }
  }
  CopyNames names;
  if (!groups.empty()) names.sources = groups[0];
  if (groups.size() > 1 && groups[1].size() == 1) names.destination = groups[1][0];
  names.tooMany = groups.size() > 2 || (groups.size() == 2 && groups[1].size() != 1);
  return names;
}

bool isDirectory(Dos& dos, std::string_view name) {
  if (name.empty() || name == "\\" || name == "/" || platform::equalNoCase(name, "C:") ||
      platform::equalNoCase(name, "C:\\"))
    return true;
  auto attributes = dos.attributes(name);
  return attributes && (*attributes & platform::kDirectory) != 0;
}

// Whether two names are the same file of the drive: the same name, or two
// names that lead to one host file (through a link, or hard links), which
// copying onto itself would empty.
bool sameFile(Dos& dos, std::string_view a, std::string_view b) {
  auto current = dos.currentDirectory();
  std::string directory = current ? *current : std::string();
  auto first = platform::splitDosPath(directory, a);
  auto second = platform::splitDosPath(directory, b);
  if (!first || !second) return false;
  bool sameName = first->size() == second->size();
  for (std::size_t i = 0; sameName && i < first->size(); ++i)
    sameName = platform::equalNoCase((*first)[i], (*second)[i]);
  if (sameName) return true;
  auto firstHost = dos.hostPath(a);
  auto secondHost = dos.hostPath(b);
  return firstHost && secondHost && platform::sameHostFile(*firstHost, *secondHost);
}

class Handle {
 public:
  Handle(Dos& dos, FileHandle handle) : dos_(dos), handle_(handle) {}
  ~Handle() { (void)dos_.close(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  FileHandle get() const { return handle_; }

 private:
  Dos& dos_;
  FileHandle handle_;
};

enum class CopyOutcome { Copied, SourceMissing, WriteFailed };

// Appends one source to the open destination; as text (up to its first
// 0x1A) when text is true, else every byte.
CopyOutcome appendFile(Dos& dos, std::string_view source, FileHandle destination, bool text) {
  auto opened = dos.open(source, platform::OpenAccess::Read);
  if (!opened) return CopyOutcome::SourceMissing;
  Handle input(dos, *opened);
  std::array<char, 32768> buffer{};
  for (;;) {
    auto count = dos.read(input.get(), buffer);
    if (!count || *count == 0) return CopyOutcome::Copied;
    std::string_view piece(buffer.data(), *count);
    std::string_view bytes = text ? beforeEndOfFileMark(piece) : piece;
    auto written = dos.write(destination, std::span<const char>(bytes.data(), bytes.size()));
    if (!written || *written != bytes.size()) return CopyOutcome::WriteFailed;
    if (bytes.size() != piece.size()) return CopyOutcome::Copied;
  }
}

int reportCopied(Interpreter& shell, int files) {
  shell.writeLine("        " + std::to_string(files) + " file(s) copied");
  return 0;
}

// The files that one source name stands for: the matches of a pattern, or the name.
std::vector<std::string> sourceFiles(Dos& dos, const std::string& source) {
  if (!hasWildcards(source)) return {source};
  std::vector<std::string> files;
  for (MatchingFile& file : matchingFiles(dos, source)) files.push_back(std::move(file.name));
  return files;
}

// The name a file gets when it is copied into a directory: the directory
// ("" for the current one; a separator is added unless it ends in one or in
// the drive's colon, so "C:" stays the current directory) and the file's
// last component.
std::string nameInDirectory(std::string_view directory, std::string_view file) {
  std::string target(directory);
  if (!target.empty() && !target.ends_with('\\') && !target.ends_with('/') && !target.ends_with(':')) target += '\\';
  target += lastComponent(file);
  return target;
}

int reportNothingFound(Interpreter& shell) {
  shell.writeLine(messages::kFileNotFound);
  reportCopied(shell, 0);
  return 1;
}

// Each file copied byte for byte into its own target: the destination, or
// a file of the same name in it when it is a directory.
int copyEach(Interpreter& shell, const std::vector<std::string>& files, std::string_view destination,
             bool intoDirectory) {
  Dos& dos = shell.dos();
  int copied = 0;
  int level = 0;
  for (const std::string& file : files) {
    std::string target = intoDirectory ? nameInDirectory(destination, file) : std::string(destination);
    if (sameFile(dos, file, target)) {
      level = shell.fail(messages::kOntoItself);
      continue;
    }
    if (!dos.attributes(file)) {
      level = shell.fail(messages::kFileNotFound);
      continue;
    }
    auto created = dos.create(target);
    if (!created) {
      level = shell.fail(created.error() == platform::DosError::AccessDenied ? messages::kAccessDenied
                                                                             : messages::kFileCreationError);
      continue;
    }
    Handle output(dos, *created);
    CopyOutcome outcome = appendFile(dos, file, output.get(), false);
    if (outcome == CopyOutcome::Copied) {
      ++copied;
    } else {
      level =
          shell.fail(outcome == CopyOutcome::WriteFailed ? messages::kInsufficientDiskSpace : messages::kFileNotFound);
    }
  }
  reportCopied(shell, copied);
  return level;
}

// The files joined as text into one target, ended by one end-of-file mark.
// Without a destination (or with the first file as it) the first file
// receives the others, its text continued over its own mark.
int copyJoined(Interpreter& shell, const std::vector<std::string>& files, const std::optional<std::string>& destination,
               bool intoDirectory) {
  Dos& dos = shell.dos();
  bool appendToFirst = !destination || sameFile(dos, *destination, files[0]);
  std::string target = appendToFirst ? files[0] : *destination;
  if (intoDirectory && !appendToFirst) target = nameInDirectory(target, files[0]);
  for (std::size_t i = appendToFirst ? 1 : 0; i < files.size(); ++i)
    if (sameFile(dos, files[i], target)) return shell.fail(messages::kOntoItself);

  platform::Result<FileHandle> opened =
      appendToFirst ? dos.open(target, platform::OpenAccess::ReadWrite) : dos.create(target);
  if (!opened) return shell.fail(appendToFirst ? messages::kFileNotFound : messages::kFileCreationError);
  Handle output(dos, *opened);
  if (appendToFirst) {
    std::array<char, 32768> buffer{};
    EndOfFileScan scan;
    for (;;) {
      auto count = dos.read(output.get(), buffer);
      if (!count || *count == 0 || scan.take(std::string_view(buffer.data(), *count))) break;
    }
    (void)dos.seek(output.get(), static_cast<std::int64_t>(scan.textEnd()), platform::SeekOrigin::Start);
  }
  int level = 0;
  for (std::size_t i = appendToFirst ? 1 : 0; i < files.size(); ++i) {
    CopyOutcome outcome = appendFile(dos, files[i], output.get(), true);
    if (outcome == CopyOutcome::SourceMissing) level = shell.fail(messages::kFileNotFound);
    if (outcome == CopyOutcome::WriteFailed) return shell.fail(messages::kInsufficientDiskSpace);
  }
  char end = kEndOfFileMark;
  (void)dos.write(output.get(), std::span<const char>(&end, 1));
  reportCopied(shell, 1);
  return level;
}

}  // namespace

// COPY a [b]: one file, or the files of a pattern, into a file or a
// directory (the current one when none is given), byte for byte.
// COPY a+b [c]: the sources joined as text (each up to its first 0x1A, the
// result ended by one 0x1A) into c, or appended to a.
int copyCommand(Interpreter& shell, std::string_view tail) {
  CopyNames names = parseCopyNames(tail);
  if (names.sources.empty()) return shell.fail(messages::kParameterMissing);
  if (names.tooMany) return shell.fail(messages::kTooManyParameters);
  Dos& dos = shell.dos();
  std::string destination = names.destination.value_or("");
  bool intoDirectory = isDirectory(dos, destination) || destination.ends_with('\\') || destination.ends_with('/');
  // A pattern copied into one file (not a directory) joins its files.
  bool joined = names.sources.size() > 1 || (!intoDirectory && hasWildcards(names.sources[0]));

  std::vector<std::string> files;
  for (const std::string& source : names.sources)
    for (std::string& file : sourceFiles(dos, source)) files.push_back(std::move(file));
  if (files.empty()) return reportNothingFound(shell);
  return joined ? copyJoined(shell, files, names.destination, intoDirectory)
                : copyEach(shell, files, destination, intoDirectory);
}

}  // namespace talvo::interpreter
