// ZIP archive comments: the comment zip -z stores for a text, and the
// comment an archive's last bytes carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo::spool {

// The archive comment that Info-ZIP "zip -z" stores when it reads this text
// from standard input: it reads lines of at most 256 bytes (a longer line
// goes on as the next one), drops each line's LF (a CR before it stays),
// ends a line at a NUL, stops at a line that is "." alone, and joins the
// lines with CR LF, where an empty line adds its CR LF even at the start.
// Nothing when the comment would be longer than a ZIP comment can be
// (65535 bytes).
std::optional<std::string> storedComment(std::string_view text);

// The comment of the archive whose last bytes these are: that of the last
// end-of-central-directory record whose comment runs exactly to the end.
// Nothing when no such record is there.
std::optional<std::string> archiveComment(std::string_view tail);

// How many of an archive's last bytes archiveComment needs at most.
inline constexpr std::size_t kArchiveTailSize = 22 + 65535;

}  // namespace talvo::spool
