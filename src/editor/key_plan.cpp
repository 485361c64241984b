#include "editor/key_plan.h"

namespace qw {

KeyPlan PlanKeySegments(const KeyedWrite& write, const std::vector<IndexRecordBuffer>& segments) {
  KeyPlan plan;
  const int oldCount = write.last - write.first + 1;
  // How far the fields after the block move.
  const int shift = write.removal ? -oldCount : write.newCount - oldCount;
  for (const IndexRecordBuffer& record : segments) {
    const IndexRecordValues segment = UnpackIndexRecord(record);
    const std::int16_t file = segment.File;
    const std::int16_t field = segment.Field;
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
        IndexRecordValues to = segment;
        to.Field = *moved;
        plan.changes.push_back({record, PackIndexRecord(to)});
      }
      continue;
    }
    // A later definition's segment moves with its field, if it is right.
    if (field <= write.last || write.fileOfField(field) != file) continue;
    IndexRecordValues to = segment;
    to.Field = static_cast<std::int16_t>(field + shift);
    if (write.removal) to.File = static_cast<std::int16_t>(file - 1);
    if (to != segment) plan.changes.push_back({record, PackIndexRecord(to)});
  }
  if (!write.removal && write.ownSegments) plan.inserts = *write.ownSegments;
  return plan;
}

}  // namespace qw
