// The DOS end-of-file mark 0x1A, and where a text ends when its file is read
// in pieces.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvo::interpreter {

// The end-of-file mark that ends a DOS text file.
inline constexpr char kEndOfFileMark = 0x1A;

// Finds where a text ends while its file is read in pieces, given in order.
// The text ends on the first end-of-file mark, else after every byte. Pure:
// it only counts.
class EndOfFileScan {
 public:
  // Takes the next piece; true once the mark is found (in it or before it),
  // when no more pieces need reading.
  bool take(std::string_view piece);
  // The file offset where the text ends, given the pieces taken so far.
  std::uint64_t textEnd() const { return textEnd_; }

 private:
  std::uint64_t textEnd_ = 0;
  bool found_ = false;
};

// The part of a piece of text that comes before its first end-of-file mark
// (the whole piece when it has none). Pure.
std::string_view beforeEndOfFileMark(std::string_view piece);

}  // namespace talvo::interpreter
