// Fuzzes the search for the append position in a file's tail.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/append_position.h"

using talvo::services::appendPosition;
using talvo::services::kAppendSearchLength;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::uint64_t fileSize = input.ConsumeIntegral<std::uint64_t>();
  std::string tail = input.ConsumeBytesAsString(kAppendSearchLength);
  // The tail is the file's last min(fileSize, 128) bytes: a short tail is the whole file.
  if (tail.size() < kAppendSearchLength) fileSize = tail.size();
  fileSize = std::max<std::uint64_t>(fileSize, tail.size());

  const std::uint64_t position = appendPosition(fileSize, tail);
  const auto mark = tail.find('\x1A');
  const std::uint64_t expected = mark == std::string::npos ? fileSize : fileSize - tail.size() + mark;
  if (position > fileSize || position != expected) std::abort();
  return 0;
}
