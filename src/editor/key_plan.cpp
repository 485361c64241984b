#include "editor/key_plan.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace qw {

KeyPlan PlanKeySegments(const KeyedWrite& write, const std::vector<IndexRecordBuffer>& segments) {
  KeyPlan plan;
  const int oldCount = write.last - write.first + 1;
  // How far the fields after the block move.
  const int shift = write.removal ? -oldCount : write.newCount - oldCount;
  // Where a field id goes: the ids before the block stay, the block's kept
  // lines take their new ids, every id after it (a field's or not) moves
  // with the fields after the block; 0 for a field the write deletes. Ids
  // past the last field stay past it, so they name no field afterwards
  // either.
  auto fieldAfter = [&](std::int16_t field) -> std::int16_t {
    if (field < write.first) return field;
    if (field > write.last) return static_cast<std::int16_t>(field + shift);
    if (write.removal) return 0;
    return write.newIdOfOwnField(field).value_or(0);
  };
  // Where a file id goes: past a removed definition one down, from a new
  // one's id on (no definition has those yet) one up.
  auto fileAfter = [&](std::int16_t file) -> std::int16_t {
    if (write.removal && file > write.file) return static_cast<std::int16_t>(file - 1);
    if (write.fresh && file >= write.file) return static_cast<std::int16_t>(file + 1);
    return file;
  };
  for (const IndexRecordBuffer& record : segments) {
    const IndexRecordValues segment = UnpackIndexRecord(record);
    const std::int16_t file = segment.File;
    const std::int16_t field = segment.Field;
    if (file == write.file && !write.fresh) {
      if (write.removal) {
        // All the definition's segments go, those on other files' fields
        // too: its file id is about to name the next definition.
        plan.changes.push_back({record, std::nullopt});
        continue;
      }
      const bool own = field >= write.first && field <= write.last;
      if (own && write.ownSegments) {
        plan.changes.push_back({record, std::nullopt});
        continue;
      }
      if (own && !write.newIdOfOwnField(field)) {
        // Its line is gone (the user's own deletion refuses the write before
        // it starts): the field goes, and its segment with it.
        plan.changes.push_back({record, std::nullopt});
        continue;
      }
    }
    IndexRecordValues to = segment;
    to.File = fileAfter(file);
    to.Field = fieldAfter(field);
    if (to != segment) plan.changes.push_back({record, PackIndexRecord(to)});
  }
  if (!write.removal && write.ownSegments) plan.inserts = *write.ownSegments;
  return plan;
}

std::vector<KeySegment> WithFollowingParts(std::vector<KeySegment> keys, const std::vector<KeySegment>& loaded) {
  using Part = std::tuple<std::int16_t, std::int32_t, std::uint16_t>;
  auto byNumber = [](const std::vector<KeySegment>& segments) {
    std::map<std::int16_t, std::vector<Part>> parts;
    for (const KeySegment& s : segments) parts[s.Number].emplace_back(s.Part, s.LineTag, s.Flags);
    for (auto& [number, list] : parts) std::sort(list.begin(), list.end());
    return parts;
  };
  const auto before = byNumber(loaded);
  const auto now = byNumber(keys);
  for (KeySegment& s : keys) {
    const auto was = before.find(s.Number);
    const std::vector<Part>& parts = now.at(s.Number);
    if (was != before.end() && was->second == parts) continue;
    const bool last = s.Part == std::get<0>(parts.back());
    s.Flags = last ? static_cast<std::uint16_t>(s.Flags & ~kAnotherSegmentFollows)
                   : static_cast<std::uint16_t>(s.Flags | kAnotherSegmentFollows);
  }
  return keys;
}

}  // namespace qw
