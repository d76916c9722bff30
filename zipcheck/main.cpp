// talvo-zipcheck ARCHIVE: exits 0 when every byte of the ZIP archive at the
// host path ARCHIVE belongs to a listed entry or to the central directory
// and end records, 1 when a byte does not or a structure is malformed (with
// one line on standard error saying where and what), 2 when it cannot read
// the archive or is called wrongly.

#include <cstdio>
#include <string>

#include "zipcheck/byte_source.h"
#include "zipcheck/zip_layout.h"

namespace {

constexpr int kAccounted = 0;
constexpr int kRefused = 1;
constexpr int kOwnError = 2;

}  // namespace

int main(int argc, char** argv) {
  using talvo::zipcheck::LayoutResult;
  if (argc != 2) {
    std::fputs("usage: talvo-zipcheck ARCHIVE\n", stderr);
    return kOwnError;
  }
  // The name is the uploader's: it is never printed, only the offsets.
  std::string error;
  talvo::zipcheck::FileSource source(argv[1], error);
  if (!source.isOpen()) {
    std::fprintf(stderr, "talvo-zipcheck: cannot open the archive: %s\n", error.c_str());
    return kOwnError;
  }
  auto verdict = talvo::zipcheck::checkLayout(source);
  switch (verdict.result) {
    case LayoutResult::Accounted:
      return kAccounted;
    case LayoutResult::Refused:
    case LayoutResult::ReadError:
      break;
  }
  std::fprintf(stderr, "talvo-zipcheck: offset %llu: %s\n", static_cast<unsigned long long>(verdict.offset),
               verdict.what.c_str());
  return verdict.result == LayoutResult::Refused ? kRefused : kOwnError;
}
