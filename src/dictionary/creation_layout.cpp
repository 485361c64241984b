/*
 * Builds the byte layouts that dictionary files are created with, and reads such layouts back into
 * the order of their keys. CreateSpec writes out the table in SpecOf and HasShapeOf compares a
 * stored layout with that result, so creating and recognising a file rest on the same numbers.
 * ReadKeyShape turns one key's segment blocks into a KeyShape, which the raw-key functions use
 * without seeing the layout again.
 */
#include "dictionary/creation_layout.h"

#include <cstring>

#include "dictionary/records.h"

namespace qw {

namespace {

constexpr std::size_t kBlock = 16;
constexpr int kSegmentFollows = 16;
constexpr int kDuplicates = 1;
constexpr int kTypeValid = 256;


// An unsigned word of the layout: counts, lengths and flags.
int Word(const std::string& bytes, std::size_t at) { return static_cast<std::uint16_t>(GetLe16(&bytes[at])); }

struct Segment {
  std::int16_t position, length, flags, type;
};

struct FileSpec {
  std::int16_t recordLength, pageSize, keys;
  std::vector<Segment> segments;
};

FileSpec SpecOf(std::int16_t n) {
  const auto length = static_cast<std::int16_t>(kRecordLengths[n == kFileDdf || n == kFieldDdf ? n : kIndexDdf]);
  switch (n) {
    case kFileDdf:
      return {length, 512, 2, {{1, 2, 256, 14}, {3, 20, 258, 0}}};
    case kFieldDdf:
      // Four keys from five segments: 274 is 256 + 16 + 2, so the fourth segment takes the fifth
      // along as the second part of the same key.
      return {length, 1024, 4,
              {{1, 2, 257, 14}, {3, 2, 257, 14}, {5, 20, 259, 0}, {3, 2, 274, 14}, {5, 20, 258, 0}}};
    default:
      return {length, 512, 2, {{1, 2, 257, 14}, {3, 2, 257, 14}}};
  }
}

}  // namespace

std::string CreateSpec(std::int16_t n) {
  const FileSpec file = SpecOf(n);
  std::string bytes(kBlock * (1 + file.segments.size()), '\0');
  PutLe16(&bytes[0], file.recordLength);
  PutLe16(&bytes[2], file.pageSize);
  PutLe16(&bytes[4], file.keys);
  for (std::size_t i = 0; i < file.segments.size(); ++i) {
    char* block = &bytes[kBlock * (i + 1)];
    const Segment& s = file.segments[i];
    PutLe16(block + 0, s.position);
    PutLe16(block + 2, s.length);
    PutLe16(block + 4, s.flags);
    block[10] = static_cast<char>(s.type);
  }
  return bytes;
}

bool HasShapeOf(const std::string& layout, std::int16_t n) {
  const std::string created = CreateSpec(n);
  // Comparing the sizes first means both strings hold at least one block, so offset 4 exists.
  // Bytes 2 and 3, the page size, are passed over.
  return layout.size() == created.size() && layout.compare(0, 2, created, 0, 2) == 0 &&
         layout.compare(4, std::string::npos, created, 4) == 0;
}

std::optional<KeyShape> ReadKeyShape(const std::string& layout, int keyNumber) {
  if (layout.size() < kBlock || keyNumber < 0 || keyNumber >= Word(layout, 4)) return std::nullopt;
  std::size_t at = kBlock;
  // Keys have no index, so the earlier ones are read and dropped: key 3 of FIELD.DDF passes three
  // single-segment keys, then collects parts of 2 and 20 bytes.
  for (int k = 0;; ++k) {
    KeyShape shape;
    for (bool more = true; more; at += kBlock) {
      // Also ends the walk when the last block claims a follower that is not there.
      if (at + kBlock > layout.size()) return std::nullopt;
      const int flags = Word(layout, at + 4);
      const int type = (flags & kTypeValid) ? static_cast<std::uint8_t>(layout[at + 10]) : 0;
      if (shape.parts.empty()) shape.duplicates = (flags & kDuplicates) != 0;
      shape.parts.push_back({Word(layout, at + 2), type == 1 || type == 14 ? type : 0});
      more = (flags & kSegmentFollows) != 0;
    }
    if (k == keyNumber) return shape;
  }
}

std::size_t RawKeyLength(const KeyShape& key) {
  std::size_t total = 0;
  for (const KeyShape::Part& part : key.parts) total += static_cast<std::size_t>(part.length);
  return total;
}

std::string LowestRawKey(const KeyShape& key) {
  std::string raw;
  for (const KeyShape::Part& part : key.parts) {
    raw.append(static_cast<std::size_t>(part.length), '\0');
    // The sign bit sits in the last byte, so a 2-byte part becomes 00 80, which is -32768.
    if (part.type == 1) raw.back() = '\x80';
  }
  return raw;
}

int CompareRawKeys(const KeyShape& key, std::string_view a, std::string_view b) {
  std::size_t at = 0;
  for (const KeyShape::Part& part : key.parts) {
    const auto length = static_cast<std::size_t>(part.length);
    const auto* x = reinterpret_cast<const unsigned char*>(a.data() + at);
    const auto* y = reinterpret_cast<const unsigned char*>(b.data() + at);
    at += length;
    if (part.type == 0) {
      if (const int order = std::memcmp(x, y, length); order != 0) return order;
      continue;
    }
    // Little-endian: the last byte weighs most, and carries the sign.
    for (std::size_t i = length; i-- > 0;) {
      unsigned bx = x[i], by = y[i];
      if (part.type == 1 && i + 1 == length) {
        // Flipping the sign bit puts negatives below positives in an unsigned comparison: for -1
        // against 1 the top bytes FF and 00 become 7F and 80, so -1 comes first.
        bx ^= 0x80;
        by ^= 0x80;
      }
      if (bx != by) return bx < by ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace qw
