// commandTail, dateString and timeString, each ending the run with "Out of
// string space" when the text cannot be held.
#include "services/dos_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "platform/command_tail.h"
#include "platform/files/dos_names.h"
#include "services/fatal.h"
#include "services/run_state.h"

namespace talvo::services {

namespace {

using Where = std::source_location;

Text makeText(Where where, auto build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    fatalError(RunError::OutOfStringSpace, where);
  }
}

}  // namespace

Text commandTail(Where where) {
  return makeText(where, [] {
    const auto tail = platform::CommandTail::fromProgramView(dos().commandTail());
    // Read from the program's own tail area, which ends in its CR.
    std::string_view characters = tail.inArea();
    characters.remove_prefix(std::min(characters.size(), characters.find_first_not_of(' ')));
    Text result;
    for (char ch : characters.substr(0, characters.find('\0'))) result.push_back(platform::upperCaseLetter(ch));
    return result;
  });
}

Text dateString(Where where) {
  return makeText(where, [] {
    const auto date = dos().date();
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02u-%02u-%04u", static_cast<unsigned>(date.month),
                  static_cast<unsigned>(date.day), static_cast<unsigned>(date.year % 10000));
    return Text(text.data());
  });
}

Text timeString(Where where) {
  return makeText(where, [] {
    const auto time = dos().time();
    unsigned hour = time.hour, minute = time.minute, second = time.second;
    // Rounding to the nearest second carries into minutes and hours, but not
    // into the date: just before midnight the hour reads 24.
    if (time.hundredths >= 50) ++second;
    if (second >= 60) {
      second -= 60;
      ++minute;
    }
    if (minute >= 60) {
      minute -= 60;
      ++hour;
    }
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02u:%02u:%02u", hour % 100, minute, second);
    return Text(text.data());
  });
}

}  // namespace talvo::services
