#include "editor/key_plan.h"

namespace qw {

IndexRecordBuffer SegmentRecord(std::int16_t file, std::int16_t field, std::int16_t number, std::int16_t part,
                                std::uint16_t flags) {
  IndexRecordBuffer record{};
  PackIndexRecord(file, field, number, part, static_cast<std::int16_t>(flags), record);
  return record;
}

KeyPlan PlanKeySegments(const KeyedWrite& write, const std::vector<IndexRecordBuffer>& segments) {
  KeyPlan plan;
  const int oldCount = write.last - write.first + 1;
  // How far the fields after the block move.
  const int shift = write.removal ? -oldCount : write.newCount - oldCount;
  for (const IndexRecordBuffer& record : segments) {
    const std::int16_t file = GetLe16(&record[0]);
    const std::int16_t field = GetLe16(&record[2]);
    if (file < write.file) continue;
    if (file == write.file) {
      const bool own = field >= write.first && field <= write.last;
      if (!own) continue;  // stale: its field is another file's
      if (write.removal || write.ownSegments) {
        plan.changes.push_back({record, std::nullopt});
        continue;
      }
      const std::optional<std::int16_t> moved = write.newIdOfOwnField(field);
      if (!moved) {
        // Its line is gone (the user's own deletion refuses the write before
        // it starts): the field goes, and its segment with it.
        plan.changes.push_back({record, std::nullopt});
        continue;
      }
      if (*moved != field) {
        IndexRecordBuffer to = record;
        PutLe16(&to[2], *moved);
        plan.changes.push_back({record, to});
      }
      continue;
    }
    // A later definition's segment moves with its field, if it is right.
    if (field <= write.last || write.fileOfField(field) != file) continue;
    IndexRecordBuffer to = record;
    PutLe16(&to[2], static_cast<std::int16_t>(field + shift));
    if (write.removal) PutLe16(&to[0], static_cast<std::int16_t>(file - 1));
    if (to != record) plan.changes.push_back({record, to});
  }
  if (!write.removal && write.ownSegments) plan.inserts = *write.ownSegments;
  return plan;
}

}  // namespace qw
