// checkLayout: the end records, the central directory and each listed
// entry's local header and data descriptor, sorted by offset, gap by gap.
#include "zipcheck/zip_layout.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace talvo::zipcheck {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kMaxCommentSize = 0xFFFF;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kCentralSize = 46;
// The largest data descriptor: signature, CRC and two 8-byte sizes.
constexpr std::uint64_t kMaxDescriptorSize = 24;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 1u << 3;

constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// How the check stops early; caught in checkLayout, never leaves it.
struct Stop {
  LayoutResult result;
  std::uint64_t offset;
  std::string what;
};

[[noreturn]] void refuse(std::uint64_t offset, std::string what) {
  throw Stop{LayoutResult::Refused, offset, std::move(what)};
}

// Little-endian fields of a header held in memory, every read checked
// against the header's length. `base` is where the header lies in the
// archive, for the offset a refusal names.
class Fields {
 public:
  Fields(std::span<const std::byte> bytes, std::uint64_t base) : bytes_(bytes), base_(base) {}

  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(unsigned_(at, 2)); }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(unsigned_(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return unsigned_(at, 8); }
  std::span<const std::byte> bytes(std::size_t at, std::size_t length) const {
    if (at > bytes_.size() || length > bytes_.size() - at) refuse(base_ + at, "a field runs past its header");
    return bytes_.subspan(at, length);
  }
  std::size_t size() const { return bytes_.size(); }
  std::uint64_t base() const { return base_; }

 private:
  std::uint64_t unsigned_(std::size_t at, std::size_t width) const {
    auto field = bytes(at, width);
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | std::to_integer<std::uint64_t>(field[i]);
    return value;
  }

  std::span<const std::byte> bytes_;
  std::uint64_t base_;
};

std::vector<std::byte> readBytes(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
  if (offset > source.size() || length > source.size() - offset)
    refuse(std::min(offset, source.size()), "a structure runs past the end of the file");
  std::vector<std::byte> bytes(static_cast<std::size_t>(length));
  if (!source.readAt(offset, bytes)) throw Stop{LayoutResult::ReadError, offset, "cannot read the archive"};
  return bytes;
}

// The data of the zip64 extended information field in an extra field, or
// nothing when there is none. The extra field must be a whole sequence of
// (id, length, data) blocks, and hold that field at most once.
std::optional<Fields> zip64Field(const Fields& extra) {
  std::optional<Fields> found;
  std::size_t at = 0;
  while (at < extra.size()) {
    std::uint16_t id = extra.u16(at);
    std::uint16_t length = extra.u16(at + 2);
    auto data = extra.bytes(at + 4, length);
    if (id == kZip64ExtraId) {
      if (found) refuse(extra.base() + at, "two zip64 extra fields");
      found = Fields(data, extra.base() + at + 4);
    }
    at += 4 + length;
  }
  return found;
}

// Takes the values of a zip64 field one after the other, in the order they
// lie there: 8 bytes each, 4 for a disk number.
class Zip64Values {
 public:
  explicit Zip64Values(std::optional<Fields> field, std::uint64_t where) : field_(std::move(field)), where_(where) {}
  bool present() const { return field_.has_value(); }
  std::uint64_t next(std::size_t width = 8) {
    if (!field_) refuse(where_, "a size or offset needs a zip64 extra field, and there is none");
    if (at_ + width > field_->size()) refuse(field_->base(), "the zip64 extra field is too short");
    std::uint64_t value = width == 8 ? field_->u64(at_) : field_->u32(at_);
    at_ += width;
    return value;
  }

 private:
  std::optional<Fields> field_;
  std::uint64_t where_;
  std::size_t at_ = 0;
};

struct EndRecords {
  std::uint64_t entries = 0;
  std::uint64_t centralOffset = 0;
  std::uint64_t centralSize = 0;
  // Where the central directory must end: the zip64 end record, or the
  // end-of-central-directory record.
  std::uint64_t centralEnd = 0;
};

EndRecords readEndRecords(const ByteSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) refuse(0, "too short to hold an end-of-central-directory record");
  // The record is the last of its signature in the file, as the integrity
  // tester takes it, and its comment must end where the file ends.
  const std::uint64_t tailStart = size - std::min(size, kEndSize + kMaxCommentSize);
  auto tail = readBytes(source, tailStart, size - tailStart);
  Fields tailFields(tail, tailStart);
  std::optional<std::uint64_t> found;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (tailFields.u32(at) == kEndSignature) {
      found = at;
      break;
    }
  }
  if (!found) refuse(size - kEndSize, "no end-of-central-directory record");
  Fields end(std::span<const std::byte>(tail).subspan(*found), tailStart + *found);
  const std::uint64_t endOffset = end.base();
  if (endOffset + kEndSize + end.u16(20) != size)
    refuse(endOffset, "the end-of-central-directory record's comment does not end where the file ends");

  const std::uint16_t disk = end.u16(4), centralDisk = end.u16(6);
  const std::uint16_t entriesHere = end.u16(8), entries = end.u16(10);
  const std::uint32_t centralSize = end.u32(12), centralOffset = end.u32(16);

  EndRecords records;
  bool zip64 = false;
  if (endOffset >= kLocatorSize) {
    auto locatorBytes = readBytes(source, endOffset - kLocatorSize, kLocatorSize);
    Fields locator(locatorBytes, endOffset - kLocatorSize);
    zip64 = locator.u32(0) == kZip64LocatorSignature;
    if (zip64) {
      if (locator.u32(4) != 0 || locator.u32(16) > 1) refuse(locator.base(), "the zip64 locator names another disk");
      const std::uint64_t zip64Offset = locator.u64(8);
      if (zip64Offset > locator.base() || locator.base() - zip64Offset < kZip64EndSize)
        refuse(locator.base(), "the zip64 end record cannot lie where the locator says");
      auto recordBytes = readBytes(source, zip64Offset, locator.base() - zip64Offset);
      Fields record(recordBytes, zip64Offset);
      if (record.u32(0) != kZip64EndSignature) refuse(zip64Offset, "no zip64 end record where the locator says");
      // Its size field counts what follows the first 12 bytes, the
      // extensible data included; the record must end at the locator.
      if (record.u64(4) != record.size() - 12)
        refuse(zip64Offset, "the zip64 end record does not end where its locator begins");
      if (record.u32(16) != 0 || record.u32(20) != 0 || record.u64(24) != record.u64(32))
        refuse(zip64Offset, "the zip64 end record names another disk");
      records.entries = record.u64(32);
      records.centralSize = record.u64(40);
      records.centralOffset = record.u64(48);
      records.centralEnd = zip64Offset;
      // A field of the plain record holds its value or says "see zip64".
      if ((disk != 0 && disk != kMax16) || (centralDisk != 0 && centralDisk != kMax16) ||
          (entriesHere != kMax16 && entriesHere != records.entries) ||
          (entries != kMax16 && entries != records.entries) ||
          (centralSize != kMax32 && centralSize != records.centralSize) ||
          (centralOffset != kMax32 && centralOffset != records.centralOffset))
        refuse(endOffset, "the end-of-central-directory record disagrees with the zip64 end record");
    }
  }
  if (!zip64) {
    if (disk != 0 || centralDisk != 0 || entriesHere != entries)
      refuse(endOffset, "the end-of-central-directory record names another disk");
    records.entries = entries;
    records.centralSize = centralSize;
    records.centralOffset = centralOffset;
    records.centralEnd = endOffset;
  }
  // The central directory ends where the end records begin.
  if (records.centralOffset > records.centralEnd || records.centralEnd - records.centralOffset < records.centralSize)
    refuse(records.centralEnd, "the end records place the central directory past them");
  const std::uint64_t centralEnd = records.centralOffset + records.centralSize;
  if (centralEnd != records.centralEnd)
    refuse(centralEnd, std::to_string(records.centralEnd - centralEnd) +
                           " bytes between the central directory and the end records");
  return records;
}

// What the central directory says of one entry.
struct Listed {
  std::uint64_t number = 0;  // from 1, in the central directory's order
  std::uint64_t centralAt = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localOffset = 0;
  std::span<const std::byte> name;
};

std::vector<Listed> readCentralDirectory(const std::vector<std::byte>& central, const EndRecords& records) {
  std::vector<Listed> listed;
  std::size_t at = 0;
  while (at < central.size()) {
    const std::uint64_t where = records.centralOffset + at;
    if (central.size() - at < kCentralSize) refuse(where, "a central directory entry runs past the central directory");
    Fields header(std::span<const std::byte>(central).subspan(at), where);
    if (header.u32(0) != kCentralSignature) refuse(where, "no central directory entry where one should begin");
    Listed entry;
    entry.number = listed.size() + 1;
    entry.centralAt = where;
    entry.flags = header.u16(8);
    entry.method = header.u16(10);
    entry.crc = header.u32(16);
    const std::uint32_t compressedSize = header.u32(20), size = header.u32(24);
    const std::uint16_t nameLength = header.u16(28), extraLength = header.u16(30), commentLength = header.u16(32);
    const std::uint16_t disk = header.u16(34);
    const std::uint32_t localOffset = header.u32(42);
    entry.name = header.bytes(kCentralSize, nameLength);
    Fields extra(header.bytes(kCentralSize + nameLength, extraLength), where + kCentralSize + nameLength);
    header.bytes(kCentralSize + nameLength + extraLength, commentLength);
    // The zip64 field holds, in this order, each value that its plain
    // field leaves at the maximum.
    Zip64Values zip64(zip64Field(extra), where);
    entry.size = size == kMax32 ? zip64.next() : size;
    entry.compressedSize = compressedSize == kMax32 ? zip64.next() : compressedSize;
    entry.localOffset = localOffset == kMax32 ? zip64.next() : localOffset;
    if ((disk == kMax16 ? zip64.next(4) : disk) != 0)
      refuse(where, "entry " + std::to_string(entry.number) + " lies on another disk");
    listed.push_back(entry);
    at += kCentralSize + nameLength + extraLength + commentLength;
  }
  if (listed.size() != records.entries)
    refuse(records.centralOffset, "the central directory holds " + std::to_string(listed.size()) +
                                      " entries, the end record says " + std::to_string(records.entries));
  return listed;
}

// Where the entry that begins at its listed offset ends: after its local
// header, name, extra field, data and data descriptor. The local header
// must agree with the central directory on what a reader of the local
// headers alone would take from it.
std::uint64_t entryEnd(const ByteSource& source, const Listed& entry, std::uint64_t limit) {
  const std::string name = "entry " + std::to_string(entry.number);
  const std::uint64_t at = entry.localOffset;
  if (at > limit || limit - at < kLocalSize)
    refuse(entry.centralAt, name + ": its local header would lie in or past the central directory");
  auto fixed = readBytes(source, at, kLocalSize);
  Fields header(fixed, at);
  if (header.u32(0) != kLocalSignature) refuse(at, name + ": no local header where the central directory says");
  const std::uint16_t flags = header.u16(6), method = header.u16(8);
  const std::uint32_t crc = header.u32(14), compressedSize = header.u32(18), size = header.u32(22);
  const std::uint16_t nameLength = header.u16(26), extraLength = header.u16(28);
  if (limit - at - kLocalSize < std::uint64_t{nameLength} + extraLength)
    refuse(at, name + ": its local header runs into the central directory");
  auto variable = readBytes(source, at + kLocalSize, std::uint64_t{nameLength} + extraLength);
  Fields rest(variable, at + kLocalSize);
  auto localName = rest.bytes(0, nameLength);
  if (!std::ranges::equal(localName, entry.name)) refuse(at, name + ": the local header names another file");
  if (flags != entry.flags || method != entry.method)
    refuse(at, name + ": the local header's flags or method differ from the central directory's");

  // In the local header the zip64 field holds both sizes, the full size first.
  Zip64Values zip64(zip64Field(Fields(rest.bytes(nameLength, extraLength), at + kLocalSize + nameLength)), at);
  const bool zip64Sizes = zip64.present();
  std::uint64_t localSize = size, localCompressedSize = compressedSize;
  if (size == kMax32 || compressedSize == kMax32) {
    localSize = zip64.next();
    localCompressedSize = zip64.next();
  }
  // Without a data descriptor the local header says what the central
  // directory says; with one it may instead leave each value at zero, and
  // the descriptor says it.
  const bool described = (flags & kFlagDescriptor) != 0;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (described && local == 0);
  };
  if (!agrees(crc, entry.crc) || !agrees(localSize, entry.size) || !agrees(localCompressedSize, entry.compressedSize))
    refuse(at, name + ": the local header's CRC or sizes differ from the central directory's");

  const std::uint64_t dataStart = at + kLocalSize + nameLength + extraLength;
  if (limit - dataStart < entry.compressedSize) refuse(dataStart, name + ": its data runs into the central directory");
  const std::uint64_t dataEnd = dataStart + entry.compressedSize;
  if (!described) return dataEnd;

  // The descriptor: an optional signature, the CRC, and both sizes in 4
  // bytes, or in 8 when the local header has a zip64 field.
  const std::uint64_t width = zip64Sizes ? 8 : 4;
  auto descriptorBytes = readBytes(source, dataEnd, std::min(kMaxDescriptorSize, limit - dataEnd));
  Fields descriptor(descriptorBytes, dataEnd);
  auto matches = [&](std::size_t from) {
    if (descriptor.size() < from + 4 + 2 * width) return false;
    auto value = [&](std::size_t offset) -> std::uint64_t {
      return width == 8 ? descriptor.u64(offset) : descriptor.u32(offset);
    };
    return descriptor.u32(from) == entry.crc && value(from + 4) == entry.compressedSize &&
           value(from + 4 + width) == entry.size;
  };
  if (descriptor.size() >= 4 && descriptor.u32(0) == kDescriptorSignature && matches(4))
    return dataEnd + 4 + 4 + 2 * width;
  if (matches(0)) return dataEnd + 4 + 2 * width;
  refuse(dataEnd, name + ": no data descriptor that matches the central directory");
}

LayoutVerdict check(const ByteSource& source) {
  const EndRecords records = readEndRecords(source);
  const auto central = readBytes(source, records.centralOffset, records.centralSize);
  std::vector<Listed> listed = readCentralDirectory(central, records);

  // The entries, in the order they lie in the file, must fill everything
  // before the central directory, each beginning where the one before ends.
  std::ranges::sort(listed, {}, &Listed::localOffset);
  std::uint64_t covered = 0;
  for (const auto& entry : listed) {
    if (entry.localOffset > covered) {
      const std::uint64_t gap = entry.localOffset - covered;
      refuse(covered, std::to_string(gap) +
                          (covered == 0 ? " bytes before the first entry" : " bytes between two entries") +
                          " belong to no listed entry");
    }
    if (entry.localOffset < covered)
      refuse(entry.localOffset, "entry " + std::to_string(entry.number) + " overlaps the entry before it");
    covered = entryEnd(source, entry, records.centralOffset);
  }
  if (covered < records.centralOffset)
    refuse(covered, std::to_string(records.centralOffset - covered) +
                        " bytes before the central directory belong to no listed entry");
  return {};
}

}  // namespace

LayoutVerdict checkLayout(const ByteSource& source) {
  try {
    return check(source);
  } catch (const Stop& stop) {
    return {stop.result, stop.offset, stop.what};
  } catch (const std::bad_alloc&) {
    return {LayoutResult::ReadError, 0, "out of memory"};
  }
}

}  // namespace talvo::zipcheck
