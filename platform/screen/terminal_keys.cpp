// readWholeKey: the bytes of one key from the queue, then the terminal, and
// a byte that starts the next key put back.
#include "platform/screen/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen/terminal_mode.h"

namespace talvo::platform {

namespace {

// What the bytes read so far of one key make.
enum class KeyBytes {
  Whole,    // one whole key
  MayGoOn,  // a whole key, unless more bytes follow at once (a lone ESC)
  GoesOn,   // the start of a key whose other bytes are still to come
  Overrun,  // the last byte is not part of the key before it but starts the next
};

constexpr char kEscape = '\x1b';
constexpr std::chrono::milliseconds kLoneEscapeWait{100};
constexpr std::chrono::milliseconds kRestOfKeyWait{1000};
// No key a terminal sends is longer; a longer run of sequence bytes is cut here.
constexpr std::size_t kLongestKey = 16;

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }
bool isFinal(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
// Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes of a sequence.
bool isParameter(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

KeyBytes characterBytes(std::string_view bytes) {
  std::size_t length = utf8Length(static_cast<unsigned char>(bytes[0]));
  if (bytes.size() > 1 && !isContinuation(static_cast<unsigned char>(bytes.back()))) return KeyBytes::Overrun;
  return bytes.size() < length ? KeyBytes::GoesOn : KeyBytes::Whole;
}

// The bytes of a control sequence after ESC [ or ESC O: parameters, then
// one final byte.
KeyBytes sequenceBytes(std::string_view rest) {
  if (rest.empty()) return KeyBytes::GoesOn;
  auto last = static_cast<unsigned char>(rest.back());
  if (isFinal(last)) return KeyBytes::Whole;
  return isParameter(last) ? KeyBytes::GoesOn : KeyBytes::Overrun;
}

KeyBytes escapedBytes(std::string_view bytes, bool altAllowed) {
  if (bytes.size() == 1) return KeyBytes::MayGoOn;
  std::string_view rest = bytes.substr(2);
  switch (auto second = static_cast<unsigned char>(bytes[1])) {
    case '[':
      // The Linux console sends F1 to F5 as ESC [ [ and one letter.
      if (!rest.empty() && rest[0] == '[') {
        if (rest.size() == 1) return KeyBytes::GoesOn;
        return isFinal(static_cast<unsigned char>(rest[1])) ? KeyBytes::Whole : KeyBytes::Overrun;
      }
      return sequenceBytes(rest);
    case 'O':
      return sequenceBytes(rest);
    case kEscape:
      // Alt with a key that itself starts with ESC (an arrow, say).
      if (!altAllowed) return KeyBytes::Overrun;
      return escapedBytes(bytes.substr(1), false);
    default:
      // Alt with a character key.
      if (utf8Length(second) > 1) return characterBytes(bytes.substr(1));
      return bytes.size() == 2 ? KeyBytes::Whole : KeyBytes::Overrun;
  }
}

// What the bytes read so far of one key make (bytes is not empty).
KeyBytes keyBytes(std::string_view bytes) {
  if (bytes.empty()) return KeyBytes::GoesOn;
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first == static_cast<unsigned char>(kEscape)) return escapedBytes(bytes, true);
  if (utf8Length(first) > 1) return characterBytes(bytes);
  return bytes.size() == 1 ? KeyBytes::Whole : KeyBytes::Overrun;
}

// The bytes of one key as they come: the queue first, then the descriptor,
// switched to non-canonical mode only once it is read.
class KeySource {
 public:
  KeySource(int fd, std::deque<char>* queued) : fd_(fd), queued_(queued) {}

  // The next byte: waiting as long as it takes (wait empty), or at most wait.
  std::optional<char> next(std::optional<std::chrono::milliseconds> wait) {
    if (queued_ && !queued_->empty()) {
      char byte = queued_->front();
      queued_->pop_front();
      return byte;
    }
    if (!raw_) raw_.emplace(fd_);
    if (wait) {
      pollfd ready{fd_, POLLIN, 0};
      int got;
      do {
        got = ::poll(&ready, 1, static_cast<int>(wait->count()));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return std::nullopt;
    }
    char byte = 0;
    ssize_t got;
    do {
      got = ::read(fd_, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return std::nullopt;
    return byte;
  }

  void putBack(char byte) {
    if (queued_) queued_->push_front(byte);
  }

 private:
  int fd_;
  std::deque<char>* queued_;
  std::optional<RawModeScope> raw_;
};

}  // namespace

int readWholeKey(int fd, std::deque<char>* queued) {
  KeySource source(fd, queued);
  std::optional<char> first = source.next(std::nullopt);
  if (!first) return -1;
  std::string key(1, *first);
  while (key.size() < kLongestKey) {
    KeyBytes state = keyBytes(key);
    if (state == KeyBytes::Whole) break;
    if (state == KeyBytes::Overrun) {
      source.putBack(key.back());
      break;
    }
    std::optional<char> next = source.next(state == KeyBytes::MayGoOn ? kLoneEscapeWait : kRestOfKeyWait);
    if (!next) break;
    key += *next;
  }
  return static_cast<unsigned char>(key[0]);
}

}  // namespace talvo::platform
