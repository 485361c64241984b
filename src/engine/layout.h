// The shape of a record file, as its creation layout gives it: record length,
// page size and keys made of segments; and the two forms of a key value.
//
// A key's raw value is its segments' bytes taken from the record, one after
// the other: what callers pass and get back in the key buffer. Its encoded
// value is what the engine indexes: the same bytes rewritten so that byte
// order is key order (strings as they are, integers big-endian, signed ones
// with the sign bit flipped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"

namespace qw::engine {

// Key flags of a segment.
inline constexpr std::uint16_t kDuplicates = 1;
inline constexpr std::uint16_t kModifiable = 2;
inline constexpr std::uint16_t kSegmentFollows = 16;
inline constexpr std::uint16_t kTypeValid = 256;

// Key types (valid when a segment has kTypeValid; without it a segment is a
// string).
inline constexpr std::uint8_t kString = 0;
inline constexpr std::uint8_t kSignedInteger = 1;
inline constexpr std::uint8_t kUnsignedInteger = 14;

// Limits of a layout.
inline constexpr int kMinPageSize = 512;
inline constexpr int kMaxPageSize = 4096;
inline constexpr int kMaxRecordLength = 4096;
inline constexpr int kMaxKeys = 24;
inline constexpr int kMaxKeyLength = 255;

// The creation layout: a 16-byte file block, then 16 bytes per segment.
inline constexpr std::size_t kSpecFileBlock = 16;
inline constexpr std::size_t kSpecSegmentBlock = 16;

struct Segment {
  std::uint16_t position = 1;  // of its first byte in the record, from 1
  std::uint16_t length = 0;
  std::uint16_t flags = 0;
  std::uint8_t type = 0;  // as given; see Kind() for what the engine uses

  bool operator==(const Segment&) const = default;
};

struct Key {
  std::vector<Segment> segments;

  bool duplicates() const { return segments.front().flags & kDuplicates; }
  bool modifiable() const { return segments.front().flags & kModifiable; }
  int length() const;  // bytes of the raw (and of the encoded) value

  bool operator==(const Key&) const = default;
};

struct Layout {
  std::uint16_t recordLength = 0;
  std::uint16_t pageSize = 0;
  std::vector<Key> keys;

  bool operator==(const Layout&) const = default;
};

// The type the engine orders a segment by: kString, kSignedInteger or
// kUnsignedInteger.
std::uint8_t Kind(const Segment& segment);

// Reads a creation layout of `length` bytes into `layout`. Answers kOk, or the
// status of the first fault found: kDataBuffer when `length` is not the size
// the layout describes, kBadRecordLength record length, kBadPageSize page size,
// kBadKeyCount number of keys, kBadKeyFlags key flags (unknown bits, or
// segments of one key that disagree on duplicates or modifiable), kBadKeyType
// key type, kBadKeyLength key length, kBadKeyPosition key position.
Status ParseCreateSpec(const char* creation, std::size_t length, Layout& layout);

// Checks a layout by the rules ParseCreateSpec applies; kOk or the status.
Status CheckLayout(const Layout& layout);

// The creation layout bytes that ParseCreateSpec reads back as `layout`.
std::string CreateSpecBytes(const Layout& layout);

// Appends the raw value of `key` in `record` (of the layout's length) to
// `out`.
void AppendRawKey(const Key& key, const char* record, std::string& out);

// Appends the encoded form of the raw value `raw` (key.length() bytes).
void AppendEncodedKey(const Key& key, const char* raw, std::string& out);

// Sets `out` to the encoded value of `key` in `record`; `raw` is scratch
// space, kept by the caller to spare allocations.
void EncodeKey(const Key& key, const char* record, std::string& raw,
               std::string& out);

// Sets `out` to the encoded value of every key of `layout` in `record`, by
// key number.
void EncodeKeys(const Layout& layout, const char* record, std::string& raw,
                std::vector<std::string>& out);

// The raw value that sorts before every other value of `key`.
std::string LowestRawKey(const Key& key);

}  // namespace qw::engine
