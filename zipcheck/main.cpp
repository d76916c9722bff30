// talvo-zipcheck ARCHIVE: exits 0 when every byte of the ZIP archive at the
// host path ARCHIVE belongs to a listed entry or to the central directory
// and end records, 1 when a byte does not or a structure is malformed (with
// one line on standard error saying where and what), 2 when it cannot read
// the archive or is called wrongly. On 0 it writes the archive's identity
// (see upload_identity.h) to standard output, or nothing when its change
// time is too recent to prove it unchanged later.
//
// talvo-zipcheck --unchanged IDENTITY ARCHIVE: exits 0 when the file
// IDENTITY holds exactly the identity that ARCHIVE has now, 1 when not (an
// empty or other identity), 2 when either cannot be read or the call is
// wrong.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "zipcheck/byte_source.h"
#include "zipcheck/upload_identity.h"
#include "zipcheck/zip_layout.h"

namespace {

constexpr int kAccounted = 0;
constexpr int kRefused = 1;
constexpr int kOwnError = 2;

constexpr int kUnchanged = 0;
constexpr int kChanged = 1;

// More than any identity line; a longer file is no identity.
constexpr std::streamsize kIdentityLimit = 256;

int usage() {
  std::fputs("usage: talvo-zipcheck ARCHIVE\n       talvo-zipcheck --unchanged IDENTITY ARCHIVE\n", stderr);
  return kOwnError;
}

int compareIdentity(const char* identityPath, const char* archivePath) {
  std::ifstream in(identityPath, std::ios::binary);
  if (!in) {
    std::fputs("talvo-zipcheck: cannot read the identity\n", stderr);
    return kOwnError;
  }
  std::string recorded(static_cast<std::size_t>(kIdentityLimit), '\0');
  in.read(recorded.data(), kIdentityLimit);
  recorded.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) {
    std::fputs("talvo-zipcheck: cannot read the identity\n", stderr);
    return kOwnError;
  }
  std::string error;
  talvo::zipcheck::FileSource source(archivePath, error);
  if (!source.isOpen()) {
    std::fprintf(stderr, "talvo-zipcheck: cannot open the archive: %s\n", error.c_str());
    return kOwnError;
  }
  return recorded == talvo::zipcheck::identityText(source.status()) ? kUnchanged : kChanged;
}

}  // namespace

int main(int argc, char** argv) {
  using talvo::zipcheck::LayoutResult;
  if (argc == 4 && std::strcmp(argv[1], "--unchanged") == 0) return compareIdentity(argv[2], argv[3]);
  if (argc != 2) return usage();
  // The clock is read before the file is opened: only a change time before
  // this reading proves that no later write can keep it.
  const timespec before = talvo::zipcheck::coarseClock();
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
      if (auto identity = talvo::zipcheck::provenIdentity(source.status(), before)) {
        if (std::fputs(identity->c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
          std::fputs("talvo-zipcheck: cannot write the identity\n", stderr);
          return kOwnError;
        }
      }
      return kAccounted;
    case LayoutResult::Refused:
    case LayoutResult::ReadError:
      break;
  }
  std::fprintf(stderr, "talvo-zipcheck: offset %llu: %s\n", static_cast<unsigned long long>(verdict.offset),
               verdict.what.c_str());
  return verdict.result == LayoutResult::Refused ? kRefused : kOwnError;
}
