// A host program that tries one connection and says how it went:
//   net-probe tcp PORT        to 127.0.0.1:PORT
//   net-probe unix PATH       to a Unix socket named by a path
//   net-probe abstract NAME   to an abstract Unix socket
// It prints "connected", or "not connected: " and the error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string_view kind = argv[1];
  int fd = -1;
  int result = -1;
  if (kind == "tcp") {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool abstract = kind == "abstract";
    std::size_t length = std::strlen(argv[2]);
    if (length + 1 >= sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), argv[2], length);
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 1 : 0));
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), size);
  }
  if (result == 0) {
    std::puts("connected");
    return 0;
  }
  std::printf("not connected: %s\n", std::strerror(errno));
  return 1;
}
