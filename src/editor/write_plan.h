// The editor's update and removal as plans: every write of one worked out
// from the records its transaction read, so that the writes reach the
// record manager as one batch. A plan holds the writes of the editor's
// renumbering in their order: a record that moves is deleted and inserted
// again with its new id (key 0 is not modifiable), each named by its id as
// the first record of that id, so that equal ids keep their order. Pure: no
// record manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "editor/editor_state.h"

namespace qw {

struct PlannedWrite {
  std::int16_t file = kFieldDdf;  // kFileDdf or kFieldDdf
  BatchWrite write = BatchWrite::kInsert;
  std::string record;  // Insert, Update: the record written
  std::int16_t id = 0;  // Update, Delete: the id of the record
  std::string asRead;  // Update, Delete: that record as read
  bool operator==(const PlannedWrite&) const = default;
};

struct WritePlan {
  std::vector<PlannedWrite> writes;
  // The records are not as the editor keeps them (a walk would go round):
  // nothing is to be written.
  bool corrupt = false;
  // Update: where the definition's field block now starts.
  std::int16_t firstFieldId = 0;
};

// What an update depends on, read inside its transaction.
struct UpdateReads {
  // The definition's FILE.DDF record to write, and the stored one it
  // replaces (empty: a new definition, inserted).
  std::string fileRecord;
  std::string fileAsRead;
  std::int16_t fileId = 0;
  // Its field block where it stands now (0, 0 without fields), and the
  // highest field id.
  std::int16_t firstFieldId = 0;
  std::int16_t lastFieldId = 0;
  std::int16_t maxFieldId = 0;
  // Without fields: the first field id of the definitions after it (0: none).
  std::int16_t nextFieldId = 0;
  // FIELD.DDF in key-0 order from the block's first id (or nextFieldId) on.
  std::vector<std::string> fields;
  // The lines, 1 to NumLines, written with fresh ids and running offsets.
  std::vector<FieldLine> lines;
};

// What a removal depends on, read inside its transaction.
struct RemovalReads {
  std::int16_t fileId = 0;
  std::int16_t firstFieldId = 0;  // 0: no fields
  std::int16_t lastFieldId = 0;
  // FILE.DDF in key-0 order from fileId on.
  std::vector<std::string> files;
  // Without fields: the ids of the later definitions' fields, in key-1
  // order.
  std::vector<std::int16_t> laterFieldIds;
  // FIELD.DDF in key-0 order from firstFieldId (or the lowest of
  // laterFieldIds) on.
  std::vector<std::string> fields;
};

WritePlan PlanUpdate(const UpdateReads& reads);
WritePlan PlanRemoval(const RemovalReads& reads);

}  // namespace qw
