// Starts a program and writes its peak resident memory (KiB) and exit status
// to a file:  talvo-peak-rss RESULT-FILE PROGRAM [ARGUMENT...]
// A small static launcher, because the kernel counts the memory of the
// process that started a program into the program's own peak: it keeps to
// the C library (no streams), so that its own few pages stay below any program's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: talvo-peak-rss RESULT-FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  char line[64];
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const int length = std::snprintf(line, sizeof line, "%ld %d\n", usage.ru_maxrss, code);
  const int result = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (result < 0) return 2;
  const bool written = write(result, line, static_cast<std::size_t>(length)) == length;
  return close(result) == 0 && written ? 0 : 2;
}
