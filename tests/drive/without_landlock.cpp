// Starts a program on a host that seems to have no Landlock: a seccomp
// filter makes landlock_create_ruleset fail with ENOSYS, for the program and
// all that it starts; with --no-seccomp, seccomp() as well, as on a kernel
// without seccomp filters.
//   without-landlock [--no-seccomp] PROGRAM [ARGUMENT...]
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  bool noSeccomp = argc > 1 && std::string_view(argv[1]) == "--no-seccomp";
  if (noSeccomp) ++argv, --argc;
  if (argc < 2) return 2;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(noSeccomp ? SYS_seccomp : SYS_landlock_create_ruleset), 0,
               1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("seccomp");
    return 125;
  }
  execv(argv[1], argv + 1);
  std::perror("execv");
  return 127;
}
