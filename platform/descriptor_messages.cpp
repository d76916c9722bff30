/*
 * Passes one message at a time over a Unix socket, with open descriptors in an SCM_RIGHTS control
 * record beside the bytes. The sending and the receiving side size their control buffers by the
 * same constant, so the descriptors of one send fit the buffer of one receive. Both calls start
 * again when a signal interrupts them.
 */
#include "platform/descriptor_messages.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace talvo::platform {

bool sendMessage(int socket, std::span<const char> bytes, std::span<const int> fds) {
  if (fds.size() > kMostPassedDescriptors) return false;
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    // This length includes the padding after the record, cmsg_len does not: three descriptors on
    // 64-bit Linux give 32 here and 28 there.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL a peer that has gone makes this fail with EPIPE instead of raising
    // SIGPIPE.
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(bytes.size());
}

ssize_t receiveMessage(int socket, std::span<char> into, std::vector<UniqueFd>& fds) {
  iovec part{into.data(), into.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Handed to the caller's vector before the truncation check below, so a message refused with
      // -1 still leaves its descriptors with an owner.
      fds.emplace_back(fd);
    }
  }
  if (got > 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return -1;
  return got;
}

}  // namespace talvo::platform
