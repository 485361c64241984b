// What an update or a removal does to INDEX.DDF: every segment that is
// right when the write starts (its field is one of its file's) follows the
// records it names as FIELD.DDF and FILE.DDF renumber; the edited
// definition's own segments follow its lines (or are written as the key
// screen left them); a removal takes the definition's segments with it. A
// segment that is already stale (its file is gone, or its field is another
// file's) is left exactly as it is. Pure: the records in, the changes out.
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
  // The file a field of another definition belongs to now, or nullopt when
  // there is no such field.
  std::function<std::optional<std::int16_t>(std::int16_t)> fileOfField{};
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

// The changes `write` makes to `segments` (the records of INDEX.DDF of
// files from write.file on, in the order of key 0).
KeyPlan PlanKeySegments(const KeyedWrite& write, const std::vector<IndexRecordBuffer>& segments);

}  // namespace qw
