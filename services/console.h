// The console: the screen, its mode and colour, and the print statements,
// with the display handed over to commands and put back at the end.
#pragma once

#include <source_location>
#include <string_view>

#include "services/text.h"

namespace talvo::services {

using Where = std::source_location;

void clearScreen(Where where = Where::current());
void setScreenMode(int mode, Where where = Where::current());
void setForeground(int colour, Where where = Where::current());
// Print statements: to the screen (or redirected standard output), or to the
// channel that selectChannel chose for this statement.
void printText(std::string_view text, Where where = Where::current());
void printLine(std::string_view text, Where where = Where::current());

// For the other services.
// Takes the display's state at start-up; writes nothing.
void startConsole();
// Around a command: show the cursor where the console stands; afterwards take
// over the cursor the command left, with a line end on the bottom row.
void consoleBeforeCommand();
void consoleAfterCommand();
// End of run: put the display back if the console was used.
void restoreDisplay();
// Forgets all console state (the start of a run).
void resetConsole();
// Something was written straight to standard output while it is the console
// (the fatal report, the key prompt): the real cursor now stands behind it.
void noteDirectOutput();

}  // namespace talvo::services
