// The editor's reads of INDEX.DDF.
#include <algorithm>
#include <set>

#include "dictionary/statuses.h"
#include "editor/writes.h"

namespace qw {
namespace {

// The walk of one file's segments meets no more records than ids allow.
constexpr std::size_t kMostSegments = 32767;

}  // namespace

ReadResult DefinitionWrites::ReadKeySegments(std::int16_t fileId, std::vector<IndexRecordBuffer>& records,
                                             bool inWrite) {
  records.clear();
  Status read = Request(kIndexDdf, kOpGetEqual, 0, Le16Bytes(fileId), inWrite);
  for (; read == status::kOk; read = Request(kIndexDdf, kOpGetNext, 0, access.KeyBuf(), inWrite)) {
    if (UnpackIndexRecord(access.XIndexRecord).File != fileId) break;
    if (records.size() == kMostSegments) return ReadResult::kCorrupt;
    records.push_back(access.XIndexRecord);
  }
  if (IsBusy(read)) return ReadResult::kBusy;
  if (inWrite) RefuseIfRefusal(read);
  return ReadResult::kOk;
}

namespace {

// A segment's place within its definition: the field's distance from the
// block's first id, so that another user's renumbering does not count as
// a change.
std::vector<std::string> RelativeSegments(const std::vector<IndexRecordBuffer>& records, std::int16_t first,
                                          std::int16_t last) {
  std::vector<std::string> out;
  for (const IndexRecordBuffer& record : records) {
    IndexRecordValues segment = UnpackIndexRecord(record);
    if (segment.Field < first || segment.Field > last) continue;
    segment.File = 0;
    segment.Field = static_cast<std::int16_t>(segment.Field - first);
    const IndexRecordBuffer relative = PackIndexRecord(segment);
    out.emplace_back(relative.begin(), relative.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The definition's own segments as loaded, as the key screen holds them:
// by the line tag a loaded line has, its loaded field id.
std::vector<KeySegment> LoadedOwnKeys(const std::vector<IndexRecordBuffer>& records, std::int16_t first,
                                      std::int16_t last) {
  std::vector<KeySegment> keys;
  for (const IndexRecordBuffer& record : records) {
    const IndexRecordValues segment = UnpackIndexRecord(record);
    if (segment.Field < first || segment.Field > last) continue;
    keys.push_back({segment.Number, segment.Part, segment.Field, static_cast<std::uint16_t>(segment.Flags)});
  }
  return keys;
}

}  // namespace

std::optional<KeyPlan> DefinitionWrites::PlanKeys(bool removal, bool fresh, std::int16_t first, std::int16_t last,
                                                  std::int16_t newFirst) {
  const std::int16_t file = Editor.FileId;
  // Every segment, in key 0 order: a stale one may name a field or a file
  // id that the write moves, whatever file it is filed under.
  std::vector<IndexRecordBuffer> segments;
  for (const std::string& record : WalkKeyZero(kIndexDdf, 0)) {
    segments.push_back(RecordBuffer<kIndexRecordLength>(record));
  }
  // The loaded ids ran from the block's first as loaded; the block may have
  // moved since (another user's renumbering).
  const std::int16_t loadedFirst =
      Editor.LoadedFields.empty() ? first : UnpackFieldRecord(Editor.LoadedFields.front()).Id;
  const std::int16_t loadedLast = Editor.LoadedFields.empty() ? static_cast<std::int16_t>(first - 1)
                                                              : UnpackFieldRecord(Editor.LoadedFields.back()).Id;

  if (!fresh && !Editor.LoadedRecord.empty() && !Editor.ChangedElsewhere && !Editor.LoadedFields.empty()) {
    std::vector<IndexRecordBuffer> now;
    for (const IndexRecordBuffer& r : segments) {
      if (UnpackIndexRecord(r).File == file) now.push_back(r);
    }
    if (RelativeSegments(now, first, last) != RelativeSegments(Editor.LoadedKeys, loadedFirst, loadedLast)) {
      return std::nullopt;
    }
  }

  KeyedWrite write;
  write.removal = removal;
  write.fresh = fresh;
  write.file = file;
  write.first = first;
  write.last = last;
  write.newCount = Editor.NumLines;
  // A line's new id is its place in the block; the segments name lines by
  // the id they were loaded from (their tag).
  write.newIdOfOwnField = [this, first, newFirst, loadedFirst](std::int16_t id) -> std::optional<std::int16_t> {
    const std::int16_t line = LineOfTag(Editor, static_cast<std::int16_t>(id - first + loadedFirst));
    if (line == 0) return std::nullopt;
    return static_cast<std::int16_t>(newFirst + line - 1);
  };
  // Written as the edit has them when the key screen changed them, for a
  // definition stored anew, and over another user's change (the lines
  // written are this user's, so are their keys). A key changed on the
  // screen gets "another segment follows" right on each of its parts.
  if (!removal && (fresh || Editor.KeysChanged || Editor.ChangedElsewhere)) {
    const std::vector<KeySegment> keys =
        Editor.KeysChanged ? WithFollowingParts(Editor.Keys, LoadedOwnKeys(Editor.LoadedKeys, loadedFirst, loadedLast))
                           : Editor.Keys;
    std::vector<IndexRecordBuffer> own;
    for (const KeySegment& key : keys) {
      const std::int16_t line = LineOfTag(Editor, key.LineTag);
      if (line == 0) continue;  // refused before the write
      own.push_back(PackIndexRecord({file, static_cast<std::int16_t>(newFirst + line - 1), key.Number, key.Part,
                                     static_cast<std::int16_t>(key.Flags)}));
    }
    write.ownSegments = std::move(own);
  }
  KeyPlan plan = PlanKeySegments(write, segments);
  plan.walked = std::move(segments);
  return plan;
}

std::vector<BatchRequest> DefinitionWrites::KeyRequests(const KeyPlan& plan) {
  // A file's segments that change are written anew, all of them, in their
  // order: a batch names a record by a key's value, and INDEX.DDF's keys
  // allow duplicates, so each is deleted as the first of its file id (as
  // read), then they are inserted as planned.
  std::set<std::int16_t> rewritten;
  for (const SegmentChange& change : plan.changes) rewritten.insert(UnpackIndexRecord(change.from).File);
  // The changes stand in the order of the walk they were planned on.
  std::size_t next = 0;
  PositionBlock* block = &access.FileTable[kIndexDdf].positionBlock;
  std::vector<BatchRequest> deletes, inserts;
  for (const IndexRecordBuffer& record : plan.walked) {
    const std::int16_t file = UnpackIndexRecord(record).File;
    if (rewritten.count(file) == 0) continue;
    const std::string bytes(record.begin(), record.end());
    deletes.push_back({BatchWrite::kDelete, block, {}, 0, Le16Bytes(file), bytes});
    std::optional<IndexRecordBuffer> to = record;
    if (next < plan.changes.size() && plan.changes[next].from == record) to = plan.changes[next++].to;
    if (to) inserts.push_back({BatchWrite::kInsert, block, std::string(to->begin(), to->end()), 0, {}, {}});
  }
  for (const IndexRecordBuffer& record : plan.inserts) {
    inserts.push_back({BatchWrite::kInsert, block, std::string(record.begin(), record.end()), 0, {}, {}});
  }
  deletes.insert(deletes.end(), inserts.begin(), inserts.end());
  return deletes;
}

}  // namespace qw
