// joinText, assignText and compareText; a text too long, or no room for it,
// ends the run.
#include "services/text.h"

#include <algorithm>
#include <new>

#include "services/fatal.h"

namespace talvo::services {

// Joining and assigning test the length before they allocate, so a text over the limit ends the
// run as an illegal call, and a failed allocation ends it as out of string space. Comparing
// allocates nothing.
Text joinText(std::string_view a, std::string_view b, std::source_location where) {
  if (a.size() + b.size() > kMaxTextLength) fatalError(RunError::IllegalFunctionCall, where);
  try {
    Text joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    return joined;
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfStringSpace, where);
  }
}

void assignText(Text& variable, std::string_view value, std::source_location where) {
  if (value.size() > kMaxTextLength) fatalError(RunError::IllegalFunctionCall, where);
  try {
    variable.assign(value);
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfStringSpace, where);
  }
}

int compareText(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Where char is signed, bytes from 128 up would otherwise compare as negative and sort before
    // the letters.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The common part is equal here, so length decides: "AB" against "ABC" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace talvo::services
