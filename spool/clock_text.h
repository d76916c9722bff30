// The clock texts of the progress lines and the JSON lines.
#pragma once

// The clock as talvo-spool writes it: on its progress lines and in the JSON
// lines' "started".

#include <ctime>
#include <string>

namespace talvo::spool {

// The local time of day, "HH:MM:SS", that begins each progress line.
std::string clockNow();

// A moment as ISO 8601 local time with its offset written in full
// ("2026-12-25T23:45:28+01:00").
std::string localTimeWithOffset(std::time_t when = std::time(nullptr));

}  // namespace talvo::spool
