// Fuzzes the DOS name resolver with a current directory and a name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/dos_names.h"

namespace {

using talvo::platform::DosError;
using talvo::platform::splitDosPath;

std::string joinComponents(const std::vector<std::string>& components) {
  std::string joined;
  for (const auto& component : components) {
    if (!joined.empty()) joined += '\\';
    joined += component;
  }
  return joined;
}

void require(bool condition) {
  if (!condition) std::abort();
}

// A resolved name is a list of real components, never ".", ".." or empty,
// and none of them holds a separator.
void checkComponents(const std::vector<std::string>& components) {
  for (const auto& component : components) {
    require(!component.empty() && component != "." && component != "..");
    require(component.find_first_of("\\/") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The current directory is always a resolved one, as the platform keeps it.
  const auto currentRaw = input.ConsumeRandomLengthString(200);
  const auto current = splitDosPath("", currentRaw);
  const std::string currentDirectory = current ? joinComponents(*current) : std::string();
  const auto name = input.ConsumeRemainingBytesAsString();

  const auto result = splitDosPath(currentDirectory, name);
  if (!result) {
    require(result.error() == DosError::PathNotFound || result.error() == DosError::InvalidDrive);
    return 0;
  }
  checkComponents(*result);

  // Resolving is idempotent: the components, joined from the root, give
  // themselves. A first component that begins with a colon is left out: "\:"
  // reads as a drive, as DOS reads any character before a colon.
  if (result->empty() || result->front().front() != ':') {
    const auto again = splitDosPath("", "\\" + joinComponents(*result));
    require(again && *again == *result);
  }

  // A name from the root does not depend on the current directory.
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    const auto fromRoot = splitDosPath("", name);
    require(fromRoot && *fromRoot == *result);
  }
  return 0;
}
