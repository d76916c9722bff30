// The texts the system gives the program: the command tail, the date and the
// time.
#pragma once

#include <source_location>

#include "services/text.h"

namespace talvo::services {

// The texts that the system gives the program. Each ends the run with
// "Out of string space" when there is no room for it.

// The command tail: its leading blanks dropped, in capitals, up to its CR
// and at most the 126 characters of the program's own tail area.
Text commandTail(std::source_location where = std::source_location::current());
// The date as "MM-DD-YYYY".
Text dateString(std::source_location where = std::source_location::current());
// The time as "HH:MM:SS", rounded to the nearest second (just before
// midnight the hour reads 24: the rounding does not carry into the date).
Text timeString(std::source_location where = std::source_location::current());

}  // namespace talvo::services
