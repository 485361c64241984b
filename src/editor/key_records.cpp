// The editor's reads of INDEX.DDF.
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
  Request(kIndexDdf, kOpGetEqual, 0, Le16Bytes(fileId), inWrite);
  while (access.Status == status::kOk) {
    if (GetLe16(access.XIndexRecord.data()) != fileId) break;
    if (records.size() == kMostSegments) return ReadResult::kCorrupt;
    records.push_back(access.XIndexRecord);
    Request(kIndexDdf, kOpGetNext, 0, access.KeyBuf, inWrite);
  }
  if (IsBusy(access.Status)) return ReadResult::kBusy;
  return ReadResult::kOk;
}

}  // namespace qw
