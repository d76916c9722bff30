// systemVirusDatabaseInstalled: a main or daily database in the folder.
#include "spool/scan_database.h"

#include <system_error>

namespace talvo::spool {

bool systemVirusDatabaseInstalled(const std::filesystem::path& folder) {
  std::error_code error;
  for (const char* name : {"main.cvd", "main.cld", "daily.cvd", "daily.cld"})
    if (std::filesystem::exists(folder / name, error)) return true;
  return false;
}

}  // namespace talvo::spool
