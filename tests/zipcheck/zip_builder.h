#pragma once

// Puts ZIP archives together piece by piece, so that a test can lay bytes
// where no listed entry accounts for them: entries left out of the central
// directory, bytes of nothing at all, a prefix that the offsets count in.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/drive/real_drive.h"

namespace talvo::ziptest {

// An entry's local part: stored or deflated, with or without a data
// descriptor (then the local header leaves the CRC and sizes at zero).
struct Entry {
  std::string name;
  std::string data;
  bool deflated = false;
  bool descriptor = false;
};

// Raw deflate (no zlib header), as a ZIP entry holds it.
inline std::string deflate(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = ::deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

class ZipBuilder {
 public:
  // `prefix`: bytes in front of the first entry, counted into every offset.
  explicit ZipBuilder(std::string prefix = {}) : bytes_(std::move(prefix)) {}

  // Appends an entry's local part where the archive now ends; `listed`
  // false leaves it out of the central directory.
  ZipBuilder& add(const Entry& entry, bool listed = true) {
    using drivetest::detail::put16;
    using drivetest::detail::put32;
    const std::string payload = entry.deflated ? deflate(entry.data) : entry.data;
    const std::uint32_t crc = drivetest::crc32(entry.data);
    const std::uint16_t flags = entry.descriptor ? 0x0008 : 0;
    const std::uint16_t method = entry.deflated ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, flags);
    put16(local, method);
    put16(local, 0);
    put16(local, 0x21);
    put32(local, entry.descriptor ? 0 : crc);
    put32(local, entry.descriptor ? 0 : static_cast<std::uint32_t>(payload.size()));
    put32(local, entry.descriptor ? 0 : static_cast<std::uint32_t>(entry.data.size()));
    put16(local, static_cast<std::uint32_t>(entry.name.size()));
    put16(local, 0);
    bytes_ += local + entry.name + payload;
    if (entry.descriptor) {
      put32(bytes_, 0x08074b50);
      put32(bytes_, crc);
      put32(bytes_, static_cast<std::uint32_t>(payload.size()));
      put32(bytes_, static_cast<std::uint32_t>(entry.data.size()));
    }
    if (!listed) return *this;
    std::string central;
    put32(central, 0x02014b50);
    put16(central, 3 << 8 | 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(payload.size()));
    put32(central, static_cast<std::uint32_t>(entry.data.size()));
    put16(central, static_cast<std::uint32_t>(entry.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0100644u << 16);
    put32(central, offset);
    central_ += central + entry.name;
    ++listed_;
    return *this;
  }

  // Appends bytes that belong to nothing.
  ZipBuilder& raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
  }

  // The archive: what was appended, the central directory and the end record.
  std::string finish() const {
    return bytes_ + central_ + drivetest::detail::endRecord(listed_, central_.size(), bytes_.size());
  }

  // The local part of an entry alone, as add() would lay it at offset 0.
  static std::string localPart(const Entry& entry) {
    ZipBuilder alone;
    alone.add(entry, false);
    return alone.bytes_;
  }

 private:
  std::string bytes_;
  std::string central_;
  std::size_t listed_ = 0;
};

// Archives with bytes that no listed entry accounts for, with the offset
// where those bytes begin. All but the last are sound to unzip.
struct Unaccounted {
  const char* what;
  std::string bytes;
  std::uint64_t offset;
  bool unzipPasses = true;
};

inline std::vector<Unaccounted> unaccountedArchives() {
  const Entry readme{"readme.txt", "A harmless text file.\n"};
  const Entry guide{"guide.txt", std::string(300, 'g'), true};
  const Entry stored{"eicar.com", drivetest::eicar()};
  const Entry deflated{"eicar.com", drivetest::eicar(), true};
  const Entry described{"eicar.com", drivetest::eicar(), true, true};
  const std::string clean = ZipBuilder().add(readme).add(guide).finish();
  const std::string infected = ZipBuilder().add(readme).add(stored).finish();
  const std::uint64_t readmeEnd = ZipBuilder::localPart(readme).size();
  const std::uint64_t cleanEntriesEnd = readmeEnd + ZipBuilder::localPart(guide).size();
  return {
      {"an unlisted stored entry in front", ZipBuilder().add(stored, false).add(readme).add(guide).finish(), 0},
      {"an unlisted deflated entry in front", ZipBuilder().add(deflated, false).add(readme).add(guide).finish(), 0},
      {"an unlisted entry with a data descriptor in front",
       ZipBuilder().add(described, false).add(readme).add(guide).finish(), 0},
      {"a whole infected archive in front, counted into the offsets",
       ZipBuilder(infected).add(readme).add(guide).finish(), 0},
      {"an unlisted entry between two entries", ZipBuilder().add(readme).add(deflated, false).add(guide).finish(),
       readmeEnd},
      {"an unlisted entry before the central directory",
       ZipBuilder().add(readme).add(guide).add(stored, false).finish(), cleanEntriesEnd},
      {"a second end record", clean + clean.substr(clean.size() - 22), clean.size() - 22, false},
  };
}

}  // namespace talvo::ziptest
