// storedComment and archiveComment: zip's line rules, and a search back for
// the end record whose comment runs to the end.
#include "spool/archive_comment.h"

#include <cstdint>

namespace talvo::spool {
namespace {

constexpr std::size_t kLineBuffer = 256;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kEndRecord = 22;

}  // namespace

std::optional<std::string> storedComment(std::string_view text) {
  std::string comment;
  while (!text.empty()) {
    // One read of a line: up to its LF, or the buffer's size when it is longer.
    auto lf = text.find('\n');
    std::size_t taken = lf != std::string_view::npos && lf < kLineBuffer ? lf + 1 : std::min(text.size(), kLineBuffer);
    std::string_view line = text.substr(0, taken);
    text.remove_prefix(taken);
    if (line.ends_with('\n')) line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));
    if (line == ".") break;
    if (!comment.empty() || line.empty()) comment += "\r\n";
    comment += line;
    if (comment.size() > kMaxComment) return std::nullopt;
  }
  return comment;
}

std::optional<std::string> archiveComment(std::string_view tail) {
  if (tail.size() < kEndRecord) return std::nullopt;
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
    if (tail.size() - at - kEndRecord > kMaxComment) break;
    if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(tail[at + i]); };
    std::size_t length = byte(20) | (byte(21) << 8);
    if (at + kEndRecord + length == tail.size()) return std::string(tail.substr(at + kEndRecord));
  }
  return std::nullopt;
}

}  // namespace talvo::spool
