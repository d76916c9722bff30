// Whether the system's virus database is installed for the scan.
#pragma once

#include <filesystem>

namespace talvo::spool {

// Where the default drive's scan batch file looks for the system's virus
// database.
inline constexpr const char* kSystemVirusDatabase = "/var/lib/clamav";

// Whether a system virus database is installed there (a main or daily
// database, as the scan batch file tests for). Without one the scan uses
// only the drive's bundled test signatures, which find test files and
// nothing else.
bool systemVirusDatabaseInstalled(const std::filesystem::path& folder = kSystemVirusDatabase);

}  // namespace talvo::spool
