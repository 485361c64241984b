// The shape of a definition's keys, one rule for U after the key screen,
// for quillwork-load's check of a text and for --check --keys: no two
// segments of a key share a part, and a key's parts run 0, 1, 2 ... Pure.
#pragma once

#include <cstdint>
#include <vector>

namespace qw {

// What the key screen's inputs take. A stored number past them is shown and
// kept as it is, never entered.
inline constexpr std::int16_t kMostKeyNumber = 119;
inline constexpr std::int16_t kMostKeyPart = 99;

struct KeyNumberAndPart {
  std::int16_t number = 0;
  std::int16_t part = 0;
};

enum class KeyShapeFault {
  kNone,
  kDuplicatePart,  // an earlier segment has the same number and part
  kPartsDoNotRun,  // the key has no segment of some part below this one's
};

// The fault of each of one definition's segments (any order; the first of
// a number and part is the one kept, a later one its duplicate).
std::vector<KeyShapeFault> KeyShapeFaults(const std::vector<KeyNumberAndPart>& segments);

}  // namespace qw
