// The creation layouts of the three dictionary files, and the order of a
// key's raw values as a creation layout defines it: what the program knows
// of a record file's shape, to create the files and to tell at open that a
// file is the one it should be.
//
// A creation layout is a 16-byte file block (record length, page size and
// number of keys, little-endian words) and one 16-byte block per key segment
// (position from 1, length, flags; the key type in byte 10). Flag 16 says
// that another segment of the same key follows, flag 1 that the key allows
// duplicates, flag 256 that the type byte counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw {

// The creation layout of dictionary file n (1 to 3): a 16-byte file block and
// one 16-byte block per key segment.
std::string CreateSpec(std::int16_t n);

// True when the creation layout `layout` (as Stat gives it) has the record
// length and keys of dictionary file n's; the page size is the record
// manager's own affair and may differ.
bool HasShapeOf(const std::string& layout, std::int16_t n);

// One key of a creation layout, as far as its order goes.
struct KeyShape {
  struct Part {
    int length = 0;
    int type = 0;  // 0 string, 1 signed integer, 14 unsigned integer
  };
  std::vector<Part> parts;
  bool duplicates = false;
};

// Key `keyNumber` (from 0) of the creation layout `layout`; none when the
// layout is cut short or has no such key.
std::optional<KeyShape> ReadKeyShape(const std::string& layout, int keyNumber);

// Compares two raw values of `key` (its segments' bytes one after the
// other, as a Get leaves them in the key buffer) in the record manager's
// order: strings byte by byte, integers little-endian by value. Negative
// when `a` comes first, 0 when they are equal, positive when `b` does.
// REQUIRES: both values hold at least the key's length.
int CompareRawKeys(const KeyShape& key, std::string_view a, std::string_view b);

// The number of bytes of a raw value of `key`.
std::size_t RawKeyLength(const KeyShape& key);

// The raw value of `key` that comes before every other.
std::string LowestRawKey(const KeyShape& key);

}  // namespace qw
