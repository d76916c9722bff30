#pragma once

// Messages between the processes of one run over a Unix socket of a pair
// (SOCK_SEQPACKET): one message is one request or answer, and descriptors
// travel with it.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <vector>

#include "platform/unique_fd.h"

namespace talvo::platform {

// The most descriptors that one message carries.
inline constexpr std::size_t kMostPassedDescriptors = 8;

// Sends the bytes as one message, with these descriptors (at most
// kMostPassedDescriptors). Whether all of it was sent.
bool sendMessage(int socket, std::span<const char> bytes, std::span<const int> fds);

// Receives one message and the descriptors that came with it (close-on-exec).
// The size received, 0 at the end of the connection, -1 on an error or a
// message cut short.
ssize_t receiveMessage(int socket, std::span<char> into, std::vector<UniqueFd>& fds);

}  // namespace talvo::platform
