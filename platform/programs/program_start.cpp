// checkProgramImage reads the first bytes for ELF or "#!"; startOnScreen
// falls back to a plain start when no pseudo-terminal can be had.
#include "platform/programs/program_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_handles.h"
#include "platform/host/environment.h"
#include "platform/programs/dos_state.h"
#include "platform/screen/program_screen.h"

namespace talvo::platform {

namespace {

bool isHostExecutableImage(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // A file that may be run but not read fails here, so checkProgramImage answers BadFormat for it.
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  // The length read is checked first: a two-byte file can pass as a script, never as ELF.
  if (got >= 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') return true;
  return got >= 2 && magic[0] == '#' && magic[1] == '!';
}

}  // namespace

Status checkProgramImage(const ResolvedName& program) {
  struct stat image {};
  if (program.outwardLink) {
    if (program.linkTarget.empty()) return DosError::FileNotFound;
    if (::stat(program.linkTarget.c_str(), &image) != 0 || !S_ISREG(image.st_mode)) return DosError::AccessDenied;
  } else {
    if (program.isDirectory()) return DosError::AccessDenied;
    image = program.status;
  }
  // One execute bit of the three is enough, whoever owns the file: mode 0744 passes here, and
  // execve still decides for this user.
  bool executable = (image.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  // Must come before the image is opened, as an outside file without execute permission is not to
  // be read. Inside the drive the order is reversed: a text file of mode 0644 gives BadFormat, not
  // AccessDenied.
  if (program.outwardLink && !executable) return DosError::AccessDenied;
  const std::string& imagePath = program.isLink ? program.linkTarget : program.hostPath;
  if (!isHostExecutableImage(imagePath)) return DosError::BadFormat;
  if (!executable) return DosError::AccessDenied;
  return {};
}

std::vector<std::string> withoutStateVariable(std::span<const std::string> environment) {
  std::vector<std::string> result;
  // One place more than the entries, so that a state variable can be added without reallocation.
  result.reserve(environment.size() + 1);
  for (const auto& entry : environment)
    if (!isVariable(entry, kStateVariable, NameCase::Exact)) result.push_back(entry);
  return result;
}

Result<int> startOnScreen(StartRequest& request, Terminal* terminal) {
  Display* display = terminal ? terminal->display() : nullptr;
  if (!display) return startAndWait(request);
  ProgramScreen screen(*terminal, *display);
  if (!screen.open()) {
    terminal->prepareForProgram();
    return startAndWait(request);
  }
  request.terminalFd = screen.programSide();
  // A redirected handle stays unmarked: with only output sent to a file, onTerminal is {true,
  // false, true}.
  for (int handle = 0; handle < 3; ++handle)
    request.onTerminal[static_cast<std::size_t>(handle)] = terminal->isThis(handle);
  // Holding screen by reference works because startAndWait calls this only before it returns,
  // while screen still exists.
  request.whileRunning = [&screen](pid_t program, int ended) { screen.run(program, ended); };
  return startAndWait(request);
}

}  // namespace talvo::platform
