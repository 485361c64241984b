// The editor's writes one request at a time (legacy_writes.h).
#include "legacy_writes.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "dictionary/access.h"
#include "dictionary/statuses.h"
#include "platform/text.h"
#include "screen/keyboard.h"

namespace qw::testing {

namespace {

// Ids are 2-byte words, little-endian, in records as in key buffers.
std::string IdKey(std::int16_t id) { return Le16Bytes(id); }
std::int16_t IdAt(const char* bytes) { return GetLe16(bytes); }

const std::string kChangedElsewhere = "DEFINITION CHANGED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kRemovedElsewhere = "DEFINITION REMOVED OR RENAMED BY ANOTHER USER - NOTHING WRITTEN";
const std::string& kCorrupt = kRecordsCorrupt;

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
std::string RefusalMessage(std::int16_t refusal) {
  switch (refusal) {
    case status::kDiskFull: return "DISK FULL - NOTHING WRITTEN";
    case status::kAccessDenied: return "ACCESS DENIED - NOTHING WRITTEN";
    default: return "SERVER TIMED OUT - NOTHING WRITTEN, PLEASE TRY AGAIN";
  }
}

constexpr int kWriteAttempts = 5;

// Field ids are 16-bit: no walk can meet more records than that.
constexpr std::size_t kMostRecords = 32767;

}  // namespace

LegacyWrites::LegacyWrites(EditorState& editor, DictionaryAccess& access) : Editor(editor), access(access) {}

void LegacyWrites::Request(std::int16_t file, std::int16_t operation, std::int16_t key, const std::string& keyBuffer,
                               bool refusalsBack) {
  access.FileNo = file;
  access.OpCode = operation;
  access.KeyNo = key;
  access.KeyBuf = keyBuffer;
  access.AccessDictionary(refusalsBack);
}

// Inside a write: a full disk, a denied access or a server's timeout
// refuses the whole write; the edit stays at the prompt.
void LegacyWrites::RefuseIfRefusal() {
  if (IsWriteRefusal(access.Status)) throw WriteRefused{RefusalMessage(access.Status), EditorStep::kCommandPrompt};
}

// A request of a write: a busy answer gives up this attempt, a refusal the
// whole write.
void LegacyWrites::WriteRequest(std::int16_t file, std::int16_t operation, std::int16_t key, const std::string& keyBuffer) {
  Request(file, operation, key, keyBuffer, true);
  if (IsBusy(access.Status)) throw DictionaryBusy{};
  RefuseIfRefusal();
}

// Undoes the open transaction, if any, whatever its state.
void LegacyWrites::AbortTransaction() {
  std::uint16_t length = 0;
  std::string key = "  ";
  CallRecordManager(kOpAbortTransaction, access.FileTable[kFileDdf].positionBlock, nullptr, length, key, 0);
}

// A pause of 200 to 500 ms, drawn afresh each time, so that two writers
// that met once are unlikely to meet again.
std::int64_t LegacyWrites::RetryPauseMs() {
  return std::uniform_int_distribution<std::int64_t>{200, 500}(draw_);
}

// Runs `steps` in one transaction. A busy dictionary makes it try the whole
// write again a few times; when it stays busy, or a step refuses, nothing is
// written and the edit is as it was.
template <typename Steps>
WriteResult LegacyWrites::WriteInTransaction(Steps steps) {
  const EditorState saved = Editor;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) {
      Editor = saved;
      PauseWithoutPoll(access.tk, RetryPauseMs());
    }
    Request(kFileDdf, kOpBeginTransaction, 0, "  ", true);
    if (IsWriteRefusal(access.Status)) return {false, RefusalMessage(access.Status), EditorStep::kCommandPrompt};
    if (access.Status != status::kOk) continue;
    try {
      const EditorStep next = steps();
      Request(kFileDdf, kOpEndTransaction, 0, "  ", true);
      if (access.Status == status::kOk) return {true, {}, next};
      // A commit that the disk or the server refused.
      RefuseIfRefusal();
      AbortTransaction();
    } catch (const DictionaryBusy&) {
      AbortTransaction();
    } catch (const WriteRefused& refused) {
      AbortTransaction();
      Editor = saved;
      if (refused.changedElsewhere) Editor.ChangedElsewhere = true;
      return {false, refused.message, refused.next};
    } catch (...) {
      AbortTransaction();
      throw;
    }
  }
  Editor = saved;
  return {false, "DICTIONARY IN USE - NOTHING WRITTEN, PLEASE TRY AGAIN", EditorStep::kCommandPrompt};
}

// Reads the record with `operation` (Get Equal or Get Greater) on key 0 and
// deletes it. False when no record is found, or when `belongs` refuses the
// one found. On true `record` holds the record deleted.
template <typename Buffer, typename Belongs>
bool LegacyWrites::TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record,
                Belongs belongs) {
  const Buffer& buffer = *reinterpret_cast<const Buffer*>(access.FileTable[static_cast<std::size_t>(file)].buffer);
  WriteRequest(file, operation, 0, IdKey(id));
  if (access.Status != status::kOk) return false;
  record = buffer;
  if (!belongs(record)) return false;
  WriteRequest(file, kOpDelete, 0, access.KeyBuf);
  return true;
}

template <typename Buffer>
bool LegacyWrites::TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record) {
  return TakeRecord(file, operation, id, record, [](const Buffer&) { return true; });
}

// Takes the record after id `id` (Get Greater on key 0), for the walks that
// close a gap: each step moves a record from above `id` onto it. A record
// found at or below `id`, or an id past the 16-bit range, means the walk
// would go round: the write is refused instead.
template <typename Buffer>
bool LegacyWrites::TakeNextRecord(std::int16_t file, std::int16_t id, Buffer& record) {
  return TakeRecord(file, kOpGetGreater, id, record, [id](const Buffer& found) {
    if (IdAt(found.data()) <= id || id == INT16_MAX) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    return true;
  });
}

// Inserts `record`. A record the file refuses (its key is taken: a
// dictionary left untidy by another tool) ends the whole write.
template <typename Buffer>
void LegacyWrites::PutRecord(std::int16_t file, const Buffer& record) {
  *reinterpret_cast<Buffer*>(access.FileTable[static_cast<std::size_t>(file)].buffer) = record;
  WriteRequest(file, kOpInsert, 0, "  ");
  if (access.Status != status::kOk) throw WriteRefused{"DICTIONARY RECORDS CLASH - NOTHING WRITTEN", EditorStep::kCommandPrompt};
}

// Takes a field record as TakeRecord does (TakeNextRecord for Get Greater),
// lets `change` alter its values, and inserts it again: the one way a
// field record moves. False when there was none to take.
template <typename Change>
bool LegacyWrites::RewriteFieldRecord(std::int16_t operation, std::int16_t id, Change change) {
  FieldRecordBuffer record;
  const bool taken = operation == kOpGetGreater ? TakeNextRecord(kFieldDdf, id, record)
                                                : TakeRecord(kFieldDdf, operation, id, record);
  if (!taken) return false;
  FieldRecordValues values;
  UnpackFieldRecord(record, values);
  change(values);
  PackFieldRecord(values, record);
  PutRecord(kFieldDdf, record);
  return true;
}

// Deletes the definition's field records, ids FirstFieldId to LastFieldId,
// leaving any record of the range that belongs to another definition.
void LegacyWrites::DeleteFieldBlock() {
  for (std::int32_t id = Editor.FirstFieldId; id <= Editor.LastFieldId && Editor.FirstFieldId > 0; ++id) {
    FieldRecordBuffer record;
    TakeRecord(kFieldDdf, kOpGetEqual, static_cast<std::int16_t>(id), record,
               [this](const FieldRecordBuffer& r) { return IdAt(&r[2]) == Editor.FileId; });
  }
}

// The lowest field id of the definitions after this one, or 0 when none of
// them has fields: where the fields of a stored definition without any
// belong.
std::int16_t LegacyWrites::FirstFieldAfterThisFile() {
  WriteRequest(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId));
  if (access.Status != status::kOk) return 0;
  return IdAt(access.XFieldRecord.data());
}

// Reads the field records of file `fileId` by walking key 3 (file id,
// name) upwards from the file's first possible value, and puts them in
// field-id order. kBusy when another program kept a record from it;
// kCorrupt when the walk did not advance (a damaged index would make it go
// round). Inside a write (`inWrite`) a refusal ends the walk and comes back.
ReadResult LegacyWrites::ReadFieldRecords(std::int16_t fileId, std::vector<FieldRecordBuffer>& records, bool inWrite) {
  records.clear();
  std::string key = IdKey(fileId) + std::string(20, ' ');
  for (;;) {
    Request(kFieldDdf, kOpGetGreater, 3, key, inWrite);
    if (IsBusy(access.Status)) return ReadResult::kBusy;
    if (access.Status != status::kOk || IdAt(access.KeyBuf.data()) != fileId) break;
    // Within one file, key 3 runs by name.
    if (access.KeyBuf.compare(2, 20, key, 2, 20) <= 0 || records.size() == kMostRecords) return ReadResult::kCorrupt;
    key = access.KeyBuf;
    records.push_back(access.XFieldRecord);
  }
  std::stable_sort(records.begin(), records.end(), [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return IdAt(a.data()) < IdAt(b.data());
  });
  return ReadResult::kOk;
}

// Inside a write, before its first change: where the loaded definition
// stands now. It is found by its loaded description, its fields by its
// present file id, and compared with what was loaded byte for byte but for
// ids and file numbers, which other users' renumbering may have moved.
// FileId, FirstFieldId and LastFieldId are set to where it stands.
LegacyWrites::Standing LegacyWrites::FindDefinitionNow() {
  WriteRequest(kFileDdf, kOpGetEqual, 1, Editor.LoadedRecord.substr(2, 20));
  if (access.Status != status::kOk) return Standing::kRemoved;
  const FileRecordBuffer now = access.XFileRecord;
  std::vector<FieldRecordBuffer> fields;
  switch (ReadFieldRecords(IdAt(now.data()), fields, true)) {
    case ReadResult::kOk:
      // The walk stops at any other answer, a refusal among them.
      RefuseIfRefusal();
      break;
    case ReadResult::kBusy: throw DictionaryBusy{};
    default: throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  }
  Editor.FileId = IdAt(now.data());
  Editor.FirstFieldId = fields.empty() ? 0 : IdAt(fields.front().data());
  Editor.LastFieldId = fields.empty() ? 0 : IdAt(fields.back().data());
  auto sameField = [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return std::equal(a.begin() + 4, a.end(), b.begin() + 4);
  };
  const bool same = std::equal(now.begin() + 2, now.end(), Editor.LoadedRecord.begin() + 2) &&
                    std::equal(fields.begin(), fields.end(), Editor.LoadedFields.begin(),
                               Editor.LoadedFields.end(), sameField);
  return same ? Standing::kAsLoaded : Standing::kChanged;
}

// Inside a write: refuses the write when the definition as it stands now is
// not the one the user edited (unless the user chose to write over such a
// change). False when a removed definition is left as removed.
bool LegacyWrites::StillTheEditedDefinition() {
  if (Editor.LoadedRecord.empty()) return true;  // a new definition
  const Standing standing = FindDefinitionNow();
  if (standing == Standing::kAsLoaded || Editor.ChangedElsewhere) return standing != Standing::kRemoved;
  throw WriteRefused{standing == Standing::kRemoved ? kRemovedElsewhere : kChangedElsewhere, EditorStep::kCommandPrompt,
                     true};
}

// The update's writes: the file record, the field block moved into place,
// the lines written with fresh ids and running offsets.
EditorStep LegacyWrites::UpdateSteps() {
  if (!StillTheEditedDefinition()) {
    // Removed meanwhile, and the user chose to write it anyway: it is
    // stored anew.
    Editor.FileId = Editor.FirstFieldId = Editor.LastFieldId = 0;
  }
  // A description is one definition's alone; another user may have taken
  // this one since it was typed.
  WriteRequest(kFileDdf, kOpGetEqual, 1, Padded(Editor.FileName, 20));
  if (access.Status == status::kOk && (Editor.FileId == 0 || IdAt(access.XFileRecord.data()) != Editor.FileId)) {
    throw WriteRefused{"FILE ALREADY EXISTS !!!", EditorStep::kCommandPrompt};
  }
  if (Editor.FileId != 0) {
    WriteRequest(kFileDdf, kOpGetEqual, 0, IdKey(Editor.FileId));
    if (access.Status != status::kOk) throw WriteRefused{"RECORD NOT FOUND !!!", EditorStep::kStartEditor};
    PackFileRecord(Editor, access.XFileRecord);
    WriteRequest(kFileDdf, kOpUpdate, 0, access.KeyBuf);
  } else {
    WriteRequest(kFileDdf, kOpGetLast, 0, "  ");
    if (access.Status != status::kOk) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    Editor.FileId = static_cast<std::int16_t>(IdAt(access.XFileRecord.data()) + 1);
    FileRecordBuffer record;
    PackFileRecord(Editor, record);
    PutRecord(kFileDdf, record);
  }

  WriteRequest(kFieldDdf, kOpGetLast, 0, "  ");
  if (access.Status != status::kOk) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  const std::int16_t maxFieldId = IdAt(access.XFieldRecord.data());
  if (Editor.FirstFieldId != 0) {
    MoveFieldBlock(maxFieldId);
  } else if (const std::int16_t next = FirstFieldAfterThisFile(); next != 0) {
    // A stored definition without fields: its block goes where its file id
    // puts it, before the fields of the definitions after it.
    Editor.FirstFieldId = next;
    Editor.LastFieldId = static_cast<std::int16_t>(next - 1);
    MoveFieldBlock(maxFieldId);
  } else {
    Editor.FirstFieldId = static_cast<std::int16_t>(maxFieldId + 1);
  }

  std::int16_t offset = 0;
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) {
    const FieldLine& line = Editor.Line(i);
    FieldRecordBuffer record;
    PackFieldRecord({static_cast<std::int16_t>(Editor.FirstFieldId + i - 1), Editor.FileId, line.Name,
                     line.DataType, offset, line.Size, line.Decimals, 0},
                    record);
    offset = static_cast<std::int16_t>(offset + line.Size);
    PutRecord(kFieldDdf, record);
  }
  return EditorStep::kStartEditor;
}

// The removal's writes: the field block and the file record deleted, the
// later field and file ids closed up.
EditorStep LegacyWrites::RemovalSteps() {
  // Removed by another user too: nothing is left to remove.
  if (!StillTheEditedDefinition()) return EditorStep::kStartEditor;
  if (Editor.FirstFieldId != 0) {
    DeleteFieldBlock();
    // Close the gap: every later field moves down, and its file number
    // follows the renumbering of the files below.
    for (std::int16_t j = Editor.FirstFieldId;; ++j) {
      const bool moved = RewriteFieldRecord(kOpGetGreater, j, [j](FieldRecordValues& values) {
        values.Id = j;
        --values.File;
      });
      if (!moved) break;
    }
  } else {
    // No fields of its own: the later definitions' fields keep their ids
    // and only follow the renumbering of the files.
    std::vector<std::int16_t> later;
    WriteRequest(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId));
    while (access.Status == status::kOk) {
      if (later.size() == kMostRecords) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
      later.push_back(IdAt(access.XFieldRecord.data()));
      WriteRequest(kFieldDdf, kOpGetNext, 1, access.KeyBuf);
    }
    for (std::int16_t id : later) {
      RewriteFieldRecord(kOpGetEqual, id, [](FieldRecordValues& values) { --values.File; });
    }
  }

  FileRecordBuffer fileRecord;
  TakeRecord(kFileDdf, kOpGetEqual, Editor.FileId, fileRecord);
  for (std::int16_t j = Editor.FileId;; ++j) {
    FileRecordBuffer record;
    if (!TakeNextRecord(kFileDdf, j, record)) break;
    const std::string id = IdKey(j);
    std::memcpy(record.data(), id.data(), 2);
    PutRecord(kFileDdf, record);
  }
  return EditorStep::kStartEditor;
}

ReadResult LegacyWrites::ReadDefinition(const std::string& id, FileRecordBuffer& record, std::vector<FieldRecordBuffer>& fields) {
  Request(kFileDdf, kOpBeginTransaction, kReadTransaction, "  ");
  Request(kFileDdf, kOpGetEqual, 0, id);
  ReadResult result = ReadResult::kNotFound;
  if (IsBusy(access.Status)) {
    result = ReadResult::kBusy;
  } else if (access.Status == status::kOk) {
    record = access.XFileRecord;
    result = ReadFieldRecords(IdAt(record.data()), fields, false);
  }
  // A busy read may have undone the transaction already (a server does on
  // a serialization failure): it is let go without a report.
  if (result == ReadResult::kBusy) {
    AbortTransaction();
    return result;
  }
  Request(kFileDdf, kOpEndTransaction, 0, "  ");
  if (IsBusy(access.Status)) result = ReadResult::kBusy;
  return result;
}

WriteResult LegacyWrites::WriteUpdate() {
  return WriteInTransaction([this] { return UpdateSteps(); });
}

WriteResult LegacyWrites::WriteRemoval() {
  return WriteInTransaction([this] { return RemovalSteps(); });
}

void LegacyWrites::MoveFieldBlock(std::int16_t maxFieldId) {
  DeleteFieldBlock();
  if (Editor.LastFieldId >= maxFieldId) return;
  const int shift = (Editor.LastFieldId - Editor.FirstFieldId + 1) - Editor.NumLines;
  if (shift == 0) return;
  // The later ids, upwards when the block shrinks and downwards when it
  // grows, so that no record is written onto an id not yet moved.
  const int low = Editor.LastFieldId + 1;
  const int count = maxFieldId - low + 1;
  for (int n = 0; n < count; ++n) {
    const auto id = static_cast<std::int16_t>(shift > 0 ? low + n : maxFieldId - n);
    RewriteFieldRecord(kOpGetEqual, id, [shift](FieldRecordValues& values) {
      values.Id = static_cast<std::int16_t>(values.Id - shift);
    });
  }
}

}  // namespace qw::testing
