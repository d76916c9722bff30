// File channels: numbered input and append channels over disk files, read by
// count and written by the print statements, with the errors that end the run.
#pragma once

#include <source_location>
#include <string_view>

#include "services/text.h"

namespace talvo::services {

enum class ChannelMode { ForInput = 1, ForAppend = 8 };
using enum ChannelMode;

// Opens a disk file on channel number 1 to 255 and drops the selection.
// ForInput reads an existing file from its first byte; ForAppend creates a
// missing file and writes from the first end-of-file mark among the last 128
// bytes, else from the end. Ends the run with OutOfMemory,
// BadFileNameOrNumber, FileNotFound, FileAlreadyOpen, BadFileName,
// TooManyFiles, DeviceUnavailable, PermissionDenied, PathFileAccessError or
// PathNotFound, or a device error.
void openChannel(std::string_view name, int number, ChannelMode mode,
                 std::source_location where = std::source_location::current());
// The next count bytes of an input channel, exactly as stored; drops the
// selection. Ends the run with IllegalFunctionCall (negative count),
// BadFileNameOrNumber (not open), InputPastEndOfFile (an append channel, or
// the data ends first: never a shorter text), PermissionDenied or
// PathFileAccessError.
Text readChars(int count, int number, std::source_location where = std::source_location::current());
// Writes what waits in the buffer, closes the file and frees the number; a
// number that is not open is ignored. Drops the selection. Ends the run with
// DiskFull, PermissionDenied or PathFileAccessError, the channel already
// closed.
void closeChannel(int number, std::source_location where = std::source_location::current());
void closeAllChannels();
// Sends the next print statement to an append channel. Ends the run with
// BadFileNameOrNumber (outside 1 to 255, or not open) or BadFileMode (an
// input channel).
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
