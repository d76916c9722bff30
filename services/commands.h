// Commands and directories: a command text run by the COMSPEC interpreter,
// and directories made and removed.
#pragma once

#include <source_location>
#include <string_view>

namespace talvo::services {

// Hands the command text to the interpreter that COMSPEC names and waits for it.
void runCommand(std::string_view command, std::source_location where = std::source_location::current());
void makeDirectory(std::string_view name, std::source_location where = std::source_location::current());
void removeDirectory(std::string_view name, std::source_location where = std::source_location::current());

}  // namespace talvo::services
