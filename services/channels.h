#pragma once

#include <source_location>
#include <string_view>

#include "services/text.h"

namespace talvo::services {

enum class ChannelMode { ForInput = 1, ForAppend = 8 };
using enum ChannelMode;

void openChannel(std::string_view name, int number, ChannelMode mode,
                 std::source_location where = std::source_location::current());
Text readChars(int count, int number, std::source_location where = std::source_location::current());
void closeChannel(int number, std::source_location where = std::source_location::current());
void closeAllChannels();
void selectChannel(int number, std::source_location where = std::source_location::current());

// For the console's print statements: when a channel is selected, the text goes
// there (with the line end for a line) and true comes back.
bool printToChannel(std::string_view text, bool lineEnd, std::source_location where);
// Drops the selection, as the fatal-error stop does.
void dropChannelSelection();
// Registers closeAllChannels in the end-of-run list.
void startChannels();
// Forgets every channel record without touching a file (the start of a run).
void resetChannels();

}  // namespace talvo::services
