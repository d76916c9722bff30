/*
 * Scans a clamd configuration line by line and keeps the first LocalSocket value, reading on
 * afterwards so that readable covers the whole file.
 */
#include "clamdid/clamd_config.h"

#include <fstream>
#include <sstream>

namespace talvo::clamd {

LocalSocketSetting readLocalSocket(const char* configPath) {
  LocalSocketSetting setting;
  std::ifstream in(configPath);
  if (!in) return setting;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key) || key != "LocalSocket") continue;
    // Takes the rest of the line, so a path keeps its inner blanks.
    std::getline(words >> std::ws, value);
    if (!value.empty() && !setting.socketPath) setting.socketPath = value;
  }
  setting.readable = in.eof() && !in.bad();
  return setting;
}

}  // namespace talvo::clamd
