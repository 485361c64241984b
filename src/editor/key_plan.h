// What an update or a removal does to INDEX.DDF: every segment follows the
// file and field ids it names as FILE.DDF and FIELD.DDF renumber, so a
// segment that is right stays right and one that is stale (its file is
// gone, or its field is another file's) stays stale: no write makes it a
// key of a definition. The edited definition's own segments follow its
// lines (or are written as the key screen left them); a removal takes
// every segment filed under the definition's file id, and a stale segment
// whose field the write deletes is left naming field 0 (no field). Pure:
// the records in, the changes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dictionary/records.h"
#include "editor/editor_state.h"

namespace qw {

// The write, in the ids the dictionary has when it starts (inside its
// transaction).
struct KeyedWrite {
  bool removal = false;
  // A definition stored anew: it takes the file id `file`, the one after
  // the last.
  bool fresh = false;
  std::int16_t file = 0;  // the definition's file id (for a new one, the id it gets)
  // Its block of field ids now, and where the write puts it: an empty block
  // has last = first - 1 at the place where its fields go.
  std::int16_t first = 0;
  std::int16_t last = -1;
  std::int16_t newCount = 0;  // the lines written (update)
  // The new field id of each of its fields by the id it has now, for the
  // lines that are kept; nullopt for a field whose line is gone (its
  // segments go with it).
  std::function<std::optional<std::int16_t>(std::int16_t)> newIdOfOwnField{};
  // The segments to write for the definition when the key screen changed
  // them: in key order, the new field ids already in place.
  std::optional<std::vector<IndexRecordBuffer>> ownSegments{};
};

// One change to a record of INDEX.DDF, found by its bytes in a walk of key 0:
// rewritten as `to`, or deleted when `to` is empty.
struct SegmentChange {
  IndexRecordBuffer from{};
  std::optional<IndexRecordBuffer> to;
};

struct KeyPlan {
  std::vector<SegmentChange> changes;       // in the order of key 0 of `segments`
  std::vector<IndexRecordBuffer> inserts;   // after the changes, in this order
  // The records the plan was made on, for its apply (not set by
  // PlanKeySegments).
  std::vector<IndexRecordBuffer> walked;
};

// The changes `write` makes to `segments` (every record of INDEX.DDF, in
// the order of key 0).
KeyPlan PlanKeySegments(const KeyedWrite& write, const std::vector<IndexRecordBuffer>& segments);

// Flag 16 of a segment: another segment of its key follows.
inline constexpr std::uint16_t kAnotherSegmentFollows = 16;

// `keys` (one definition's, as the key screen left them) with flag 16 set
// on every part but the last of each key whose segments are not those of
// `loaded` (the same definition's as loaded), and cleared on its last;
// the other keys as they are.
std::vector<KeySegment> WithFollowingParts(std::vector<KeySegment> keys, const std::vector<KeySegment>& loaded);

}  // namespace qw
