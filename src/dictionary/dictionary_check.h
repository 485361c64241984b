// The invariant check of a dictionary: what the editor keeps true of the
// numbering in FILE.DDF and FIELD.DDF, checked from outside, and that the
// three files are the dictionary's own and read whole.
//
// - each file opens, has the record length and keys it is created with, and
//   reads from start to end in key order;
// - file ids run 1..n without gaps;
// - field ids run 1..m without gaps;
// - each definition's fields are one block of consecutive ids, and the
//   blocks follow one another in file-id order;
// - within a block the offsets run: 0 for the first field, then the sum of
//   the sizes before it;
// - every field belongs to a stored definition;
// - FILE.DDF holds a definition: a dictionary starts with those of its own
//   three files, and empty files are what a creation or a load stopped
//   before its records leaves.
//
// The editor keeps INDEX.DDF in step (an update renumbers the key segments
// with their fields, a removal takes its definition's), and a segment that
// is already stale follows the ids it names, so it stays stale: another
// tool or an older version may have left segments that name a file that is
// gone or a field of another file. The check of the key segments finds
// those; a segment moved onto another field of its own file looks as right
// as before. It also finds the keys U would refuse after the key screen
// (two segments of one key and part, parts that do not run 0, 1, 2 ...),
// among each definition's segments that are not stale.
//
// Files are opened read-only and never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/records.h"

namespace qw {

// Checks the dictionary at `place`, through the record manager installed
// for it. Returns one line per fault, or nothing when the dictionary holds.
// A file that cannot be read is a fault.
std::vector<std::string> CheckDictionary(const DictionaryPlace& place);

// What CheckDictionaryAndKeys finds: the faults CheckDictionary finds, one
// line per INDEX.DDF key segment whose file is not stored or whose field
// belongs to another file, and one per segment of a key of a shape U
// refuses (segments counted from 1 in key-0 order). The segments are
// checked only when the three files read whole.
struct CheckFindings {
  std::vector<std::string> faults;
  std::vector<std::string> staleSegments;
  std::vector<std::string> misshapenKeys;
};
CheckFindings CheckDictionaryAndKeys(const DictionaryPlace& place);

// Reads the three files of the dictionary at `place` whole, in one read
// transaction, so that a writer's change is seen whole or not at all: each opened read-only, checked to be laid out as created, and
// read in the order of key 0. False, with one line per fault, when any of
// it fails.
bool ReadDictionary(const DictionaryPlace& place, DictionaryRecords& records, std::vector<std::string>& faults);

// The text of a fault that an open answers with `status` for `path` (the
// file, or its journal when that is at fault): the status text, or for a
// file with an unfinished write what to do about it.
std::string OpenFaultText(const std::string& path, std::int16_t status);

// Where a walk stopped: 0 at the end of the file; the status of a read that
// failed; kWalkOutOfOrder (no status of the engine's) when a record came out
// of key order or more records came than the file can hold, so that the
// walk would revisit records.
inline constexpr std::int16_t kWalkOutOfOrder = -1;
struct WalkEnd {
  std::int16_t status = 0;
  std::size_t records = 0;  // records read in order
};

// The fault of a walk of the file at `path` that stopped at `end` (not at
// the end of the file), naming the record it stopped at (counted from 1 in
// key order).
std::string WalkFaultText(const std::string& path, const WalkEnd& end);

// Reads every record of the file open in `block` in the order of key 0,
// handing each to `each`. The walk only advances: each record's key is
// greater than the one before (or equal, in a key with duplicates), and a
// file of `fileBytes` bytes holds no more than fileBytes / record length
// records. `layout` is the file's creation layout (Stat).
WalkEnd WalkInKeyOrder(PositionBlock& block, const std::string& layout, std::uintmax_t fileBytes,
                       const std::function<void(const std::string& record)>& each);

}  // namespace qw
