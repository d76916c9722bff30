#pragma once

// Proves that every byte of a ZIP archive belongs to an entry that its
// central directory lists (the entry's local header with its name and
// extra field, its data, its data descriptor) or to the central directory
// and the end records (the zip64 end record and its locator where present,
// the end-of-central-directory record with its comment). Bytes that nothing
// accounts for (a prefix, a gap, a second end record) or entries that
// overlap make the archive fail, since a reader that walks the local
// headers (a streaming extractor) would find there what the listing never
// showed. The reader reads the headers only, never the entries' data, and
// trusts no count of the archive's own: what it keeps grows with the
// central directory's real bytes.
//
// It checks the layout, not the contents: CRCs and the compressed streams
// are the integrity tester's business, and it runs after that.

#include <cstdint>
#include <string>

#include "zipcheck/byte_source.h"

namespace talvo::zipcheck {

enum class LayoutResult {
  Accounted,  // every byte is accounted for
  Refused,    // a byte is not, or a structure is malformed
  ReadError,  // the source could not be read
};

struct LayoutVerdict {
  LayoutResult result = LayoutResult::Accounted;
  // For Refused and ReadError: the offset where the fault lies, and what it is.
  std::uint64_t offset = 0;
  std::string what;
};

// Reads the archive's end records, central directory, local headers and
// data descriptors from `source` and says whether they account for every
// byte. Never throws.
LayoutVerdict checkLayout(const ByteSource& source);

}  // namespace talvo::zipcheck
