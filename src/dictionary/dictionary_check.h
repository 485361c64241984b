// The invariant check of a dictionary: what the editor keeps true of the
// numbering in FILE.DDF and FIELD.DDF, checked from outside.
//
// - file ids run 1..n without gaps;
// - field ids run 1..m without gaps;
// - each definition's fields are one block of consecutive ids, and the
//   blocks follow one another in file-id order;
// - within a block the offsets run: 0 for the first field, then the sum of
//   the sizes before it;
// - every field belongs to a stored definition.
#pragma once

#include <string>
#include <vector>

namespace qw {

// Checks the dictionary in `directory`. Returns one line per fault, or
// nothing when the dictionary holds. A file that cannot be read is a fault.
std::vector<std::string> CheckDictionary(const std::string& directory);

}  // namespace qw
