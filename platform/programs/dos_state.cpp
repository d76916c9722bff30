// The state handover: a small text record in a memfd, marked with who wrote
// it last, passed to the started program by its descriptor number.
#include "platform/programs/dos_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace talvo::platform {

namespace {

// "TALVO-DOS-STATE", who wrote it last (P the starter, C the program), the
// break setting, the current directory, the drive root; one line each.
constexpr std::string_view kMagic = "TALVO-DOS-STATE 2\n";

struct Record {
  char writer;
  SharedDosState state;
};

std::string encode(char writer, const SharedDosState& state) {
  std::string text(kMagic);
  text += writer;
  text += '\n';
  text += state.breakChecking ? '1' : '0';
  text += '\n';
  text += state.currentDirectory;
  text += '\n';
  text += state.root;
  text += '\n';
  return text;
}

std::optional<Record> decode(std::string_view text) {
  if (text.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  text.remove_prefix(kMagic.size());
  if (text.size() < 6 || text[1] != '\n' || text[3] != '\n' || text.back() != '\n') return std::nullopt;
  if (text[2] != '0' && text[2] != '1') return std::nullopt;
  std::string_view lines = text.substr(4, text.size() - 5);
  std::size_t end = lines.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view directory = lines.substr(0, end);
  std::string_view root = lines.substr(end + 1);
  if (root.find('\n') != std::string_view::npos) return std::nullopt;
  return Record{text[0], SharedDosState{std::string(root), std::string(directory), text[2] == '1'}};
}

// Written over what is there and then cut to its length: the reader reads
// only once the writer has ended, and the file keeps its page instead of
// giving it up and taking a new one.
bool writeRecord(int fd, const std::string& text) {
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

std::optional<Record> readRecord(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 4096) return std::nullopt;
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return std::nullopt;
  return decode(text);
}

}  // namespace

int makeStateHandover(const SharedDosState& state) {
  int fd = ::memfd_create("talvo-dos-state", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!writeRecord(fd, encode('P', state))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<SharedDosState> stateHandedBack(int fd) {
  auto record = readRecord(fd);
  if (!record || record->writer != 'C') return std::nullopt;
  return record->state;
}

std::optional<SharedDosState> stateHandedOver(std::string_view variableValue, int& fd) {
  fd = -1;
  int number = -1;
  auto [end, error] = std::from_chars(variableValue.data(), variableValue.data() + variableValue.size(), number);
  if (error != std::errc() || end != variableValue.data() + variableValue.size() || number < 3) return std::nullopt;
  auto record = readRecord(number);
  if (!record) return std::nullopt;
  ::fcntl(number, F_SETFD, FD_CLOEXEC);
  fd = number;
  return record->state;
}

void handStateBack(int fd, const SharedDosState& state) {
  if (fd >= 0) writeRecord(fd, encode('C', state));
}

}  // namespace talvo::platform
