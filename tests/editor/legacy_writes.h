// The editor's update and removal as they were made before they were
// planned: each record read, deleted and inserted again one request at a
// time. Kept for the tests that show the planned writes store the same
// bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dictionary/access.h"
#include "editor/editor_state.h"
#include "editor/writes.h"

namespace qw::testing {

// The reads and writes of the definition in `Editor`, through `access`.
class LegacyWrites {
 public:
  LegacyWrites(EditorState& editor, DictionaryAccess& access);

  // One request through the access layer; its Status holds the answer.
  // With `refusalsBack` a write refusal comes back too (see
  // AccessDictionary).
  void Request(std::int16_t file, std::int16_t operation, std::int16_t key, const std::string& keyBuffer,
               bool refusalsBack = false);

  // Reads the definition whose file id is the 2 bytes of `id` into
  // `record`, and all its field records, in field-id order, into `fields`.
  ReadResult ReadDefinition(const std::string& id, FileRecordBuffer& record, std::vector<FieldRecordBuffer>& fields);

  // Stores the edited definition (header and lines 1 to NumLines of Editor):
  // its FILE.DDF record, its field block moved into place, the lines with
  // fresh ids and running offsets. A definition another user changed or
  // removed since it was loaded is refused with ChangedElsewhere set, unless
  // it was already set (the user chose to write over the change: a removed
  // definition is then stored anew); a description another definition has
  // is always refused. When nothing was written Editor is as it was.
  // REQUIRES: the lines can be stored (names, sizes, record length checked).
  WriteResult WriteUpdate();

  // Removes the edited stored definition with its field records and closes
  // the gaps in the file and field ids. Refused as WriteUpdate is; once the
  // user chose to write over a change, a definition already removed leaves
  // nothing to do.
  WriteResult WriteRemoval();

  // Inside an update: deletes the definition's field block and moves the
  // later field records by the change of the block's length, so that the
  // lines fit between FirstFieldId and the fields after them.
  void MoveFieldBlock(std::int16_t maxFieldId);

 private:
  void RefuseIfRefusal();
  void WriteRequest(std::int16_t file, std::int16_t operation, std::int16_t key, const std::string& keyBuffer);
  void AbortTransaction();
  std::int64_t RetryPauseMs();
  template <typename Steps>
  WriteResult WriteInTransaction(Steps steps);
  template <typename Buffer, typename Belongs>
  bool TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record, Belongs belongs);
  template <typename Buffer>
  bool TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record);
  template <typename Buffer>
  bool TakeNextRecord(std::int16_t file, std::int16_t id, Buffer& record);
  template <typename Buffer>
  void PutRecord(std::int16_t file, const Buffer& record);
  template <typename Change>
  bool RewriteFieldRecord(std::int16_t operation, std::int16_t id, Change change);
  void DeleteFieldBlock();
  std::int16_t FirstFieldAfterThisFile();
  ReadResult ReadFieldRecords(std::int16_t fileId, std::vector<FieldRecordBuffer>& records, bool inWrite);
  enum class Standing { kAsLoaded, kChanged, kRemoved };
  Standing FindDefinitionNow();
  bool StillTheEditedDefinition();
  EditorStep UpdateSteps();
  EditorStep RemovalSteps();

  EditorState& Editor;
  DictionaryAccess& access;
  // Draws the pauses between attempts of a write.
  std::minstd_rand draw_{std::random_device{}()};
};

}  // namespace qw::testing
