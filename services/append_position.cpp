// appendPosition: a search of the last bytes for the first 0x1A.
#include "services/append_position.h"

#include <algorithm>

namespace talvo::services {

std::uint64_t appendPosition(std::uint64_t fileSize, std::span<const char> tail) {
  const std::uint64_t length = std::min<std::uint64_t>({fileSize, kAppendSearchLength, tail.size()});
  const auto searched = tail.last(static_cast<std::size_t>(length));
  const auto mark = std::find(searched.begin(), searched.end(), '\x1A');
  if (mark == searched.end()) return fileSize;
  return fileSize - length + static_cast<std::uint64_t>(mark - searched.begin());
}

}  // namespace talvo::services
