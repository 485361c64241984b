/*
 * Judges each key segment of one definition against the rest in two passes: the first gathers the
 * distinct parts of every key number, the second answers one fault per segment, in the order
 * given.
 */
#include "dictionary/key_shape.h"

#include <iterator>
#include <map>
#include <set>

namespace qw {

std::vector<KeyShapeFault> KeyShapeFaults(const std::vector<KeyNumberAndPart>& segments) {
  std::map<std::int16_t, std::set<std::int16_t>> partsOf;
  for (const KeyNumberAndPart& segment : segments) partsOf[segment.number].insert(segment.part);
  std::set<std::pair<std::int16_t, std::int16_t>> seen;
  std::vector<KeyShapeFault> faults;
  faults.reserve(segments.size());
  for (const KeyNumberAndPart& segment : segments) {
    const std::set<std::int16_t>& parts = partsOf[segment.number];
    // Parts that run from 0 have as many distinct parts below each as its part.
    const auto below = static_cast<long>(std::distance(parts.begin(), parts.find(segment.part)));
    // Parts 0, 2, 2 of one key: 0 passes, the first 2 has one part below it and does not run, the
    // second 2 is a duplicate.
    if (!seen.insert({segment.number, segment.part}).second) {
      faults.push_back(KeyShapeFault::kDuplicatePart);
    } else if (below != segment.part) {
      faults.push_back(KeyShapeFault::kPartsDoNotRun);
    } else {
      faults.push_back(KeyShapeFault::kNone);
    }
  }
  return faults;
}

}  // namespace qw
