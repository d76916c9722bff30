// Fuzzes the reader that proves every byte of a ZIP archive is accounted for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zipcheck/byte_source.h"
#include "zipcheck/zip_layout.h"

namespace {

using talvo::zipcheck::checkLayout;
using talvo::zipcheck::LayoutResult;
using talvo::zipcheck::MemorySource;

void require(bool condition) {
  if (!condition) std::abort();
}

LayoutResult resultOf(std::span<const std::byte> bytes) { return checkLayout(MemorySource(bytes)).result; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::as_bytes(std::span(data, size));
  auto verdict = checkLayout(MemorySource(bytes));
  // Memory never fails to read, and a refusal points inside the archive.
  require(verdict.result != LayoutResult::ReadError);
  require(verdict.result == LayoutResult::Accounted || (verdict.offset <= size && !verdict.what.empty()));
  if (verdict.result == LayoutResult::Accounted) {
    // One byte more, in front or behind, is one byte unaccounted for.
    std::vector<std::byte> longer(bytes.begin(), bytes.end());
    longer.push_back(std::byte{0});
    require(resultOf(longer) == LayoutResult::Refused);
    longer.pop_back();
    longer.insert(longer.begin(), std::byte{0});
    require(resultOf(longer) == LayoutResult::Refused);
  }
  return 0;
}
