// A host program that tries one way out and says how it went:
//   net-probe tcp PORT        a TCP connection to 127.0.0.1:PORT
//   net-probe udp PORT        a UDP datagram to 127.0.0.1:PORT
//   net-probe unix PATH       a connection to a Unix socket named by a path
//   net-probe abstract NAME   a connection to an abstract Unix socket
//   net-probe pair            a pair of Unix sockets, then one of IPv6
//                             sockets (socketpair)
//   net-probe i386 PORT       a UDP datagram through the 32-bit system call
//                             table (int 0x80): socket, then socketcall
//   net-probe x32 PORT        a UDP socket through the x32 system call table
//   net-probe io-uring        an io_uring instance
// It prints one line per try: "connected" (or "sent", "made"), or "not
// connected: " (or "no socket: ", "not sent: ", "not made: ") and the error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int report(bool done, const char* yes, const char* no) {
  if (done) {
    std::puts(yes);
    return 0;
  }
  std::printf("%s: %s\n", no, std::strerror(errno));
  return 1;
}

sockaddr_in loopback(const char* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

#if defined(__x86_64__)
// A system call through the 32-bit table, from a 64-bit program: the
// kernel takes it as an i386 program's. Gives the kernel's result (-errno).
long i386Call(long number, long a, long b, long c) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

int i386Udp() {
  constexpr long kSocket = 359, kSocketcall = 102, kSysSocket = 1;
  long fd = i386Call(kSocket, AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) errno = static_cast<int>(-fd);
  int failed = report(fd >= 0, "made", "no socket");
  if (fd >= 0) close(static_cast<int>(fd));
  // socketcall reads its arguments from memory that a 32-bit pointer reaches.
  void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) return 2;
  auto* arguments = static_cast<std::uint32_t*>(low);
  arguments[0] = AF_INET;
  arguments[1] = SOCK_DGRAM;
  arguments[2] = 0;
  fd = i386Call(kSocketcall, kSysSocket, static_cast<long>(reinterpret_cast<std::uintptr_t>(arguments)), 0);
  if (fd < 0) errno = static_cast<int>(-fd);
  failed += report(fd >= 0, "made", "no socket");
  if (fd >= 0) close(static_cast<int>(fd));
  return failed;
}

int x32Udp() {
  constexpr long kX32Bit = 0x40000000;
  long fd = syscall(kX32Bit | SYS_socket, AF_INET, SOCK_DGRAM, 0);
  int failed = report(fd >= 0, "made", "no socket");
  if (fd >= 0) close(static_cast<int>(fd));
  return failed;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view kind = argv[1];
  if (kind == "io-uring") {
    unsigned char parameters[120] = {};  // struct io_uring_params, zeroed
    long fd = syscall(SYS_io_uring_setup, 4, parameters);
    return report(fd >= 0, "made", "not made");
  }
  if (kind == "pair") {
    int pair[2];
    int failed = report(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "made", "not made");
    failed += report(socketpair(AF_INET6, SOCK_STREAM, 0, pair) == 0, "made", "not made");
    return failed;
  }
#if defined(__x86_64__)
  if (kind == "i386" && argc == 3) return i386Udp();
  if (kind == "x32" && argc == 3) return x32Udp();
#endif
  if (argc != 3) return 2;
  if (kind == "tcp" || kind == "udp") {
    bool tcp = kind == "tcp";
    int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) return report(false, "", "no socket");
    sockaddr_in address = loopback(argv[2]);
    if (tcp)
      return report(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connected",
                    "not connected");
    return report(sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 5, "sent",
                  "not sent");
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return report(false, "", "no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool abstract = kind == "abstract";
  std::size_t length = std::strlen(argv[2]);
  if (length + 1 >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), argv[2], length);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 1 : 0));
  return report(connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0, "connected", "not connected");
}
