// Reading one whole key from a terminal: escape sequences, Alt keys and
// UTF-8 characters as one key.
#pragma once

#include <deque>

namespace talvo::platform {

// Reads one key, all the bytes the terminal sends for it, without echo:
// from queued first (keys read from the terminal earlier that nobody has
// taken), then from fd, which is in non-canonical mode while it is read.
// A terminal sends some keys as several bytes: an escape sequence for a
// function or cursor key (F1 is ESC O P, an arrow ESC [ A), ESC before the
// key for an Alt key, UTF-8 for a letter outside ASCII. Escape itself is a
// lone ESC, told from the start of a sequence by nothing following it within
// a short wait (100 ms); the other bytes of a key begun are waited for up to
// a second each, so that a key split over two reads is still one key.
// Nothing after the key is taken: a byte read that turns out to start the
// next key goes back to the front of queued (or is lost without a queue).
// Gives the key's first byte, or -1 when the input ends before any.
int readWholeKey(int fd, std::deque<char>* queued);

}  // namespace talvo::platform
