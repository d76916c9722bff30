// EndOfFileScan and beforeEndOfFileMark.
#include "interpreter/end_of_file_mark.h"

namespace talvo::interpreter {

bool EndOfFileScan::take(std::string_view piece) {
  if (found_) return true;
  std::size_t at = piece.find(kEndOfFileMark);
  found_ = at != std::string_view::npos;
  // Only bytes before the mark count: a 100-byte piece without one, then a piece with it at 5,
  // give 105.
  textEnd_ += found_ ? at : piece.size();
  return found_;
}

std::string_view beforeEndOfFileMark(std::string_view piece) { return piece.substr(0, piece.find(kEndOfFileMark)); }

}  // namespace talvo::interpreter
