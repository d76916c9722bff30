/*
 * Hands an open file to the daemon over a Unix stream socket and collects the reply strings. The
 * constructor either connects or records an errno value; scanDescriptor then sends the command,
 * passes the descriptor and reads until the daemon closes, so a connection serves one scan.
 * peerProcess asks about that same socket, which ties the identity to the connection that scans.
 */
#include "clamdid/daemon_connection.h"

#include "clamdid/daemon_identity.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace talvo::clamd {

namespace {

// Far more than a reply of the daemon's (a path-free "fd[N]: NAME FOUND"):
// an answer longer than this is not one.
constexpr std::size_t kLongestAnswer = 64 * 1024;

// A stream send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer
// an error return instead of a SIGPIPE that would end the process.
bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One byte of data carries the descriptor, as a control message.
bool sendDescriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // CMSG_FIRSTHDR reads msg_controllen and gives null when it is too small, so the length is set
  // first.
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  ssize_t sent;
  do sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent == 1;
}

}  // namespace

DaemonConnection::DaemonConnection(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating null, which copy does not write; it comes from the
  // zeroed address.
  if (socketPath.size() >= sizeof address.sun_path) {
    connectError_ = ENAMETOOLONG;
    return;
  }
  socketPath.copy(address.sun_path, socketPath.size());
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    connectError_ = errno;
    return;
  }
  int result;
  do result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (result < 0 && errno == EINTR);
  if (result < 0) {
    connectError_ = errno;
    return;
  }
  // Stored only once connected, so the !socket_ tests cover every failure above.
  socket_ = std::move(fd);
}

std::optional<pid_t> DaemonConnection::peerProcess() const {
  if (!socket_) return std::nullopt;
  return talvo::clamd::peerProcess(socket_.get());
}

ScanAnswer DaemonConnection::scanDescriptor(int fd) {
  ScanAnswer answer;
  // The explicit length keeps the trailing null, which ends a z-prefixed command.
  static constexpr std::string_view kCommand("zFILDES\0", 8);
  if (!socket_ || !sendAll(socket_.get(), kCommand) || !sendDescriptor(socket_.get(), fd)) return answer;
  std::string received;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return answer;
    if (got == 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
    if (received.size() > kLongestAnswer) return answer;
  }
  if (received.empty()) {
    answer.outcome = ScanAnswer::Outcome::NoReply;
    return answer;
  }
  // A reply cut off before its null is rejected whole, which also means the find below always
  // succeeds. "fd[10]: OK" plus its null is 11 bytes: end is 10, start becomes 11, and the loop
  // stops with one reply.
  if (received.back() != '\0') return answer;
  for (std::size_t start = 0; start < received.size();) {
    std::size_t end = received.find('\0', start);
    answer.replies.push_back(received.substr(start, end - start));
    start = end + 1;
  }
  answer.outcome = ScanAnswer::Outcome::Replied;
  return answer;
}

}  // namespace talvo::clamd
