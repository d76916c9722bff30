// The work directory: emptied with ATTRIB and a wildcard DEL answered from
// \90218\y.xxx, then both directories removed.
#include "check/work_directory.h"

#include "services/commands.h"
#include "services/console.h"

namespace talvo::check {

using namespace services;

void createWorkDirectory() { makeDirectory("\\90210"); }

void cleanUpWorkDirectory() {
  runCommand("attrib \\90210\\*.* -r");
  setForeground(1);
  makeDirectory("\\90218");
  printLine("Please Wait, Removing Old Files");
  runCommand("echo Y >\\90218\\y.xxx");
  runCommand("echo. >>\\90218\\y.xxx");
  runCommand("echo. >>\\90218\\y.xxx");
  runCommand("del \\90210\\*.* <\\90218\\y.xxx >nul");
  runCommand("del \\90218\\y.xxx");
  removeDirectory("\\90210");
  removeDirectory("\\90218");
}

}  // namespace talvo::check
