#pragma once

#include <chrono>
#include <deque>
#include <string_view>

namespace talvo::platform {

// A terminal sends some keys as several bytes: an escape sequence for a
// function or cursor key (F1 is ESC O P, an arrow ESC [ A), ESC before the
// key for an Alt key, a UTF-8 character for a letter outside ASCII. Escape
// itself is a lone ESC, told apart from the start of a sequence only by
// nothing following it at once.
enum class KeyBytes {
  Whole,     // the bytes are one whole key
  MayGoOn,   // a whole key, unless more bytes follow at once (a lone ESC)
  GoesOn,    // the start of a key whose other bytes are still to come
  Overrun,   // the last byte is not part of the key before it, but the next key's start
};

// What the bytes read so far of one key make (bytes is not empty).
KeyBytes keyBytes(std::string_view bytes);

// How long a lone ESC waits for a byte that would make it a longer key, and
// how long a started key waits for each of its other bytes.
inline constexpr std::chrono::milliseconds kLoneEscapeWait{100};
inline constexpr std::chrono::milliseconds kRestOfKeyWait{1000};

// Reads one key, all of its bytes, without echo: from queued first (keys
// read from the terminal earlier that nobody has taken), then from fd, in
// non-canonical mode while it reads. Nothing after the key is read: a byte
// read that starts the next key goes back to the front of queued (or is
// dropped when there is no queue). Gives the key's first byte, or -1 when
// the input has ended before any.
int readKey(int fd, std::deque<char>* queued);

}  // namespace talvo::platform
