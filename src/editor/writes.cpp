// The editor's reads and writes of the dictionary: the load's read, the
// update and the removal in one transaction each, the block moves and the
// renumbering.
#include "editor/writes.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "dictionary/access.h"
#include "dictionary/statuses.h"
#include "editor/write_plan.h"
#include "platform/text.h"
#include "screen/keyboard.h"

namespace qw {

namespace {

// Ids are 2-byte words, little-endian, in records as in key buffers.
std::string IdKey(std::int16_t id) { return Le16Bytes(id); }
std::int16_t IdAt(const char* bytes) { return GetLe16(bytes); }

const std::string kChangedElsewhere = "DEFINITION CHANGED BY ANOTHER USER - NOTHING WRITTEN";
const std::string& kCorrupt = kRecordsCorrupt;

// What other users' renumbering leaves of a record: all but its ids and
// file numbers.
FileRecordValues Unnumbered(FileRecordValues file) {
  file.FileId = 0;
  return file;
}
FieldRecordValues Unnumbered(FieldRecordValues field) {
  field.Id = field.File = 0;
  return field;
}

// Inside a write: another program holds a record or file the write needs.
// The whole transaction is tried again.
struct DictionaryBusy {};

// Inside a write: a status the steps cannot absorb, or a definition that
// is no longer as it was loaded. The transaction is undone and nothing is
// written.
struct WriteRefused {
  std::string message;
  EditorStep next;
  bool changedElsewhere = false;  // another user changed or removed the definition
};

// What the user is told of a write that `refusal` (IsWriteRefusal) refused.
std::string RefusalMessage(Status refusal) {
  switch (refusal.Code()) {
    case status::kDiskFull: return "DISK FULL - NOTHING WRITTEN";
    case status::kAccessDenied: return "ACCESS DENIED - NOTHING WRITTEN";
    default: return "SERVER TIMED OUT - NOTHING WRITTEN, PLEASE TRY AGAIN";
  }
}

constexpr int kWriteAttempts = 5;

// Field ids are 16-bit: no walk can meet more records than that.
constexpr std::size_t kMostRecords = 32767;

}  // namespace

DefinitionWrites::DefinitionWrites(EditorState& editor, DictionaryAccess& access) : Editor(editor), access(access) {}

Status DefinitionWrites::Request(std::int16_t file, Operation operation, std::int16_t key, const std::string& keyBuffer,
                                 bool refusalsBack) {
  return access.AccessDictionary({file, operation, key, keyBuffer}, refusalsBack);
}

// Inside a write: a full disk, a denied access or a server's timeout
// refuses the whole write; the edit stays at the prompt.
void DefinitionWrites::RefuseIfRefusal(Status status) {
  if (IsWriteRefusal(status)) throw WriteRefused{RefusalMessage(status), EditorStep::kCommandPrompt};
}

// A request of a write: a busy answer gives up this attempt, a refusal the
// whole write.
Status DefinitionWrites::WriteRequest(std::int16_t file, Operation operation, std::int16_t key,
                                      const std::string& keyBuffer) {
  const Status answer = Request(file, operation, key, keyBuffer, true);
  if (IsBusy(answer)) throw DictionaryBusy{};
  RefuseIfRefusal(answer);
  return answer;
}

// Undoes the open transaction, if any, whatever its state.
void DefinitionWrites::AbortTransaction() {
  std::uint16_t length = 0;
  std::string key = "  ";
  CallRecordManager(kOpAbortTransaction, access.FileTable[kFileDdf].positionBlock, nullptr, length, key, 0);
}

// A pause of 200 to 500 ms, drawn afresh each time, so that two writers
// that met once are unlikely to meet again.
std::int64_t DefinitionWrites::RetryPauseMs() {
  return std::uniform_int_distribution<std::int64_t>{200, 500}(draw_);
}

// Runs `steps` in one transaction. A busy dictionary makes it try the whole
// write again a few times; when it stays busy, or a step refuses, nothing is
// written and the edit is as it was.
template <typename Steps>
WriteResult DefinitionWrites::WriteInTransaction(Steps steps) {
  const EditorState saved = Editor;
  removedSeen_ = false;
  // The edit as it was, but for what an attempt learnt: a definition found
  // gone stays gone for this edit, whatever takes its description later.
  auto restore = [&] {
    Editor = saved;
    if (removedSeen_) Editor.ChangedElsewhere = Editor.RemovedElsewhere = true;
  };
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) {
      restore();
      PauseWithoutPoll(access.tk, RetryPauseMs());
    }
    const Status begun = Request(kFileDdf, kOpBeginTransaction, kWriteTransaction, "  ", true);
    if (IsWriteRefusal(begun)) return {false, RefusalMessage(begun), EditorStep::kCommandPrompt};
    if (begun != status::kOk) continue;
    try {
      const EditorStep next = steps();
      const Status ended = Request(kFileDdf, kOpEndTransaction, 0, "  ", true);
      if (ended == status::kOk) return {true, {}, next};
      // A commit that the disk or the server refused.
      RefuseIfRefusal(ended);
      AbortTransaction();
    } catch (const DictionaryBusy&) {
      AbortTransaction();
    } catch (const WriteRefused& refused) {
      AbortTransaction();
      restore();
      if (refused.changedElsewhere) Editor.ChangedElsewhere = true;
      return {false, refused.message, refused.next};
    } catch (...) {
      AbortTransaction();
      throw;
    }
  }
  restore();
  return {false, "DICTIONARY IN USE - NOTHING WRITTEN, PLEASE TRY AGAIN", EditorStep::kCommandPrompt};
}

// Reads `file` in key-0 order from id `from` on: each record once, equal
// ids in the order they were stored. Key 0 holds its ids unsigned, so an id
// another tool left negative comes last. A walk that goes back or does not
// end means a damaged index: the write is refused.
std::vector<std::string> DefinitionWrites::WalkKeyZero(std::int16_t file, std::int16_t from) {
  std::vector<std::string> records;
  const auto length = static_cast<std::size_t>(kRecordLengths[file]);
  const char* buffer = access.FileTable[static_cast<std::size_t>(file)].buffer;
  for (Status read = WriteRequest(file, kOpGetGreaterOrEqual, 0, IdKey(from)); read == status::kOk;
       read = WriteRequest(file, kOpGetNext, 0, access.KeyBuf())) {
    if (records.size() == kMostRecords ||
        (!records.empty() && static_cast<std::uint16_t>(IdAt(buffer)) <
                                 static_cast<std::uint16_t>(IdAt(records.back().data())))) {
      throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    }
    records.emplace_back(buffer, length);
  }
  return records;
}

// Writes `plan` as one batch. A record not found or not as read where the
// transaction read it is a damaged index; an insert the file refuses (its
// key is taken: a dictionary left untidy by another tool) ends the whole
// write.
void DefinitionWrites::ApplyPlan(const WritePlan& plan) {
  if (plan.corrupt) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  std::vector<BatchRequest> requests;
  requests.reserve(plan.writes.size());
  for (const PlannedWrite& w : plan.writes) {
    requests.push_back({w.write, &access.FileTable[static_cast<std::size_t>(w.file)].positionBlock, w.record, 0,
                        w.write == BatchWrite::kInsert ? std::string() : IdKey(w.id), w.asRead});
  }
  RunWriteBatch(requests);
}

void DefinitionWrites::RunWriteBatch(std::vector<BatchRequest>& requests) {
  const Status written = access.AccessDictionaryBatch(requests, true);
  if (IsBusy(written)) throw DictionaryBusy{};
  RefuseIfRefusal(written);
  if (written == status::kDuplicateKey) {
    throw WriteRefused{"DICTIONARY RECORDS CLASH - NOTHING WRITTEN", EditorStep::kCommandPrompt};
  }
  if (written != status::kOk) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
}

void DefinitionWrites::ApplyKeys(const KeyPlan& plan) {
  std::vector<BatchRequest> requests = KeyRequests(plan);
  if (!requests.empty()) RunWriteBatch(requests);
}

// The lowest field id of the definitions after this one, or 0 when none of
// them has fields: where the fields of a stored definition without any
// belong. Key 1 finds the next definition that has fields, but holds its
// records in the record manager's order, not by id: they are walked there
// (a walk the server reads ahead) for the lowest.
std::int16_t DefinitionWrites::FirstFieldAfterThisFile() {
  Status read = WriteRequest(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId));
  if (read != status::kOk) return 0;
  const std::int16_t next = IdAt(access.KeyBuf().data());
  std::int16_t lowest = IdAt(access.XFieldRecord.data());
  for (std::size_t records = 1;; ++records) {
    read = WriteRequest(kFieldDdf, kOpGetNext, 1, access.KeyBuf());
    if (read != status::kOk || IdAt(access.KeyBuf().data()) != next) return lowest;
    if (records == kMostRecords) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    lowest = std::min(lowest, IdAt(access.XFieldRecord.data()));
  }
}

// Reads the field records of file `fileId` by walking key 3 (file id,
// name) upwards from the file's first possible value, and puts them in
// field-id order. kBusy when another program kept a record from it;
// kCorrupt when the walk did not advance (a damaged index would make it go
// round). Inside a write (`inWrite`) a refusal refuses the write.
ReadResult DefinitionWrites::ReadFieldRecords(std::int16_t fileId, std::vector<FieldRecordBuffer>& records, bool inWrite) {
  records.clear();
  std::string key = IdKey(fileId) + std::string(20, ' ');
  // Then Get Next: on this unique key the record Get Greater would find,
  // and one the server can read ahead inside the transaction.
  Operation operation = kOpGetGreater;
  for (;;) {
    const Status read = Request(kFieldDdf, operation, 3, key, inWrite);
    operation = kOpGetNext;
    if (IsBusy(read)) return ReadResult::kBusy;
    if (inWrite) RefuseIfRefusal(read);
    if (read != status::kOk || IdAt(access.KeyBuf().data()) != fileId) break;
    // Within one file, key 3 runs by name.
    if (access.KeyBuf().compare(2, 20, key, 2, 20) <= 0 || records.size() == kMostRecords) return ReadResult::kCorrupt;
    key = access.KeyBuf();
    records.push_back(access.XFieldRecord);
  }
  std::stable_sort(records.begin(), records.end(), [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return IdAt(a.data()) < IdAt(b.data());
  });
  return ReadResult::kOk;
}

// Inside a write, before its first change: where the loaded definition
// stands now. It is found by its loaded description, its fields by its
// present file id, and compared with what was loaded in all but ids and
// file numbers, which other users' renumbering may have moved. FileId,
// FirstFieldId and LastFieldId are set to where it stands.
DefinitionWrites::Standing DefinitionWrites::FindDefinitionNow() {
  const FileRecordValues loaded = UnpackFileRecord(RecordBuffer<kFileRecordLength>(Editor.LoadedRecord));
  if (WriteRequest(kFileDdf, kOpGetEqual, 1, loaded.FileName) != status::kOk) return Standing::kRemoved;
  const FileRecordValues now = UnpackFileRecord(access.XFileRecord);
  std::vector<FieldRecordBuffer> fields;
  switch (ReadFieldRecords(now.FileId, fields, true)) {
    case ReadResult::kOk: break;
    case ReadResult::kBusy: throw DictionaryBusy{};
    default: throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  }
  Editor.FileId = now.FileId;
  Editor.FirstFieldId = fields.empty() ? 0 : UnpackFieldRecord(fields.front()).Id;
  Editor.LastFieldId = fields.empty() ? 0 : UnpackFieldRecord(fields.back()).Id;
  auto sameField = [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return Unnumbered(UnpackFieldRecord(a)) == Unnumbered(UnpackFieldRecord(b));
  };
  const bool same = Unnumbered(now) == Unnumbered(loaded) &&
                    std::equal(fields.begin(), fields.end(), Editor.LoadedFields.begin(),
                               Editor.LoadedFields.end(), sameField);
  return same ? Standing::kAsLoaded : Standing::kChanged;
}

// Inside a write: refuses the write when the definition as it stands now is
// not the one the user edited (unless the user chose to write over such a
// change). False when a removed definition is left as removed.
bool DefinitionWrites::StillTheEditedDefinition() {
  if (Editor.LoadedRecord.empty()) return true;  // a new definition
  // Once found gone, the loaded description names no definition of this
  // edit: one stored under it since (another user's write over the same
  // removal, say) is not looked for, so it is neither replaced nor removed.
  if (Editor.RemovedElsewhere) return false;
  const Standing standing = FindDefinitionNow();
  if (standing == Standing::kRemoved) removedSeen_ = true;
  if (standing == Standing::kAsLoaded || Editor.ChangedElsewhere) return standing != Standing::kRemoved;
  throw WriteRefused{standing == Standing::kRemoved ? kRemovedElsewhere : kChangedElsewhere, EditorStep::kCommandPrompt,
                     true};
}

// The update: what it depends on read, its writes planned (the file record,
// the field block moved into place, the lines with fresh ids and running
// offsets) and written in one batch.
EditorStep DefinitionWrites::UpdateSteps() {
  if (!StillTheEditedDefinition()) {
    // Removed meanwhile, and the user chose to write it anyway: it is
    // stored anew, refused below as any new definition is when its
    // description is taken now.
    Editor.FileId = Editor.FirstFieldId = Editor.LastFieldId = 0;
  }
  const bool fresh = Editor.FileId == 0;
  // A description is one definition's alone; another user may have taken
  // this one since it was typed.
  const Status taken = WriteRequest(kFileDdf, kOpGetEqual, 1, Padded(Editor.FileName, 20));
  if (taken == status::kOk && (Editor.FileId == 0 || UnpackFileRecord(access.XFileRecord).FileId != Editor.FileId)) {
    throw WriteRefused{"FILE ALREADY EXISTS !!!", EditorStep::kCommandPrompt};
  }
  UpdateReads reads;
  if (Editor.FileId != 0) {
    if (WriteRequest(kFileDdf, kOpGetEqual, 0, IdKey(Editor.FileId)) != status::kOk) {
      throw WriteRefused{"RECORD NOT FOUND !!!", EditorStep::kStartEditor};
    }
    reads.fileAsRead.assign(access.XFileRecord.begin(), access.XFileRecord.end());
  } else {
    if (WriteRequest(kFileDdf, kOpGetLast, 0, "  ") != status::kOk) {
      throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    }
    Editor.FileId = static_cast<std::int16_t>(UnpackFileRecord(access.XFileRecord).FileId + 1);
  }
  const FileRecordBuffer record = PackFileRecord(Editor);
  reads.fileRecord.assign(record.begin(), record.end());
  reads.fileId = Editor.FileId;

  if (WriteRequest(kFieldDdf, kOpGetLast, 0, "  ") != status::kOk) {
    throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  }
  reads.maxFieldId = UnpackFieldRecord(access.XFieldRecord).Id;
  reads.firstFieldId = Editor.FirstFieldId;
  reads.lastFieldId = Editor.LastFieldId;
  if (Editor.FirstFieldId == 0) reads.nextFieldId = FirstFieldAfterThisFile();
  const std::int16_t from = Editor.FirstFieldId != 0 ? Editor.FirstFieldId : reads.nextFieldId;
  if (from != 0) reads.fields = WalkKeyZero(kFieldDdf, from);
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) reads.lines.push_back(Editor.Line(i));

  const WritePlan plan = PlanUpdate(reads);
  // The keys are planned on the records as they stand, before any write:
  // the block as it stands (an empty one where its fields go).
  const std::int16_t first = Editor.FirstFieldId != 0 ? Editor.FirstFieldId : plan.firstFieldId;
  const std::int16_t last = Editor.FirstFieldId != 0 ? Editor.LastFieldId : static_cast<std::int16_t>(first - 1);
  const std::optional<KeyPlan> keys = PlanKeys(false, fresh, first, last, plan.firstFieldId);
  if (!keys) throw WriteRefused{kChangedElsewhere, EditorStep::kCommandPrompt, true};
  ApplyPlan(plan);
  ApplyKeys(*keys);
  if (Editor.FirstFieldId == 0 && reads.nextFieldId != 0) {
    Editor.LastFieldId = static_cast<std::int16_t>(reads.nextFieldId - 1);
  }
  Editor.FirstFieldId = plan.firstFieldId;
  return EditorStep::kStartEditor;
}

// The removal: what it depends on read, its writes planned (the field
// block and the file record deleted, the later field and file ids closed
// up) and written in one batch.
EditorStep DefinitionWrites::RemovalSteps() {
  // Removed by another user too: nothing is left to remove.
  if (!StillTheEditedDefinition()) return EditorStep::kStartEditor;
  RemovalReads reads;
  reads.fileId = Editor.FileId;
  reads.firstFieldId = Editor.FirstFieldId;
  reads.lastFieldId = Editor.LastFieldId;
  if (Editor.FirstFieldId != 0) {
    reads.fields = WalkKeyZero(kFieldDdf, Editor.FirstFieldId);
  } else {
    for (Status read = WriteRequest(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId)); read == status::kOk;
         read = WriteRequest(kFieldDdf, kOpGetNext, 1, access.KeyBuf())) {
      if (reads.laterFieldIds.size() == kMostRecords) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
      reads.laterFieldIds.push_back(UnpackFieldRecord(access.XFieldRecord).Id);
    }
    if (!reads.laterFieldIds.empty()) {
      reads.fields = WalkKeyZero(kFieldDdf, *std::min_element(reads.laterFieldIds.begin(), reads.laterFieldIds.end()));
    }
  }
  reads.files = WalkKeyZero(kFileDdf, Editor.FileId);
  const WritePlan plan = PlanRemoval(reads);
  // The keys are planned on the records as they stand, before any write.
  const std::optional<KeyPlan> keys =
      PlanKeys(true, false, Editor.FirstFieldId, Editor.FirstFieldId != 0 ? Editor.LastFieldId : std::int16_t{-1}, 0);
  if (!keys) throw WriteRefused{kChangedElsewhere, EditorStep::kCommandPrompt, true};
  ApplyPlan(plan);
  ApplyKeys(*keys);
  return EditorStep::kStartEditor;
}

ReadResult DefinitionWrites::ReadDefinition(const std::string& description, FileRecordBuffer& record,
                                            std::vector<FieldRecordBuffer>& fields,
                                            std::vector<IndexRecordBuffer>* segments) {
  Request(kFileDdf, kOpBeginTransaction, kReadTransaction, "  ");
  const Status found = Request(kFileDdf, kOpGetEqual, 1, Padded(description, 20));
  ReadResult result = ReadResult::kNotFound;
  if (IsBusy(found)) {
    result = ReadResult::kBusy;
  } else if (found == status::kOk) {
    record = access.XFileRecord;
    const std::int16_t fileId = UnpackFileRecord(record).FileId;
    result = ReadFieldRecords(fileId, fields, false);
    if (result == ReadResult::kOk && segments != nullptr) result = ReadKeySegments(fileId, *segments, false);
  }
  // A busy read may have undone the transaction already (a server does on
  // a serialization failure): it is let go without a report.
  if (result == ReadResult::kBusy) {
    AbortTransaction();
    return result;
  }
  if (IsBusy(Request(kFileDdf, kOpEndTransaction, 0, "  "))) result = ReadResult::kBusy;
  return result;
}

WriteResult DefinitionWrites::WriteUpdate() {
  return WriteInTransaction([this] { return UpdateSteps(); });
}

WriteResult DefinitionWrites::WriteRemoval() {
  return WriteInTransaction([this] { return RemovalSteps(); });
}

}  // namespace qw
