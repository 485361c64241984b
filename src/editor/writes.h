// The editor's reads and writes of the dictionary, on the editor state.
//
// A definition is read in one read transaction, so its header and fields
// come from one state of the dictionary. An update or a removal is one
// write transaction over FILE.DDF and FIELD.DDF: it reaches the files whole
// or not at all, is tried again whole while another program keeps the
// dictionary busy, and is refused before its first write when the
// definition is no longer as it was loaded. Another user's renumbering is no
// refusal: the write goes where the definition stands now.
//
// Nothing here touches the screen but the access layer's spinner, so the
// writes can be run on real files without the editor's dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <random>

#include "dictionary/access.h"
#include "editor/editor_state.h"
#include "editor/key_plan.h"

namespace qw {

struct WritePlan;

enum class ReadResult {
  kOk,
  kNotFound,  // no definition has the description
  kBusy,      // another program kept a record from the read
  kCorrupt,   // a walk did not advance: a damaged index
};

// The message of a dictionary whose records or index are not as the
// editor keeps them.
inline const std::string kRecordsCorrupt = "RECORDS CORRUPT - PLEASE REBUILD";

// The message of a definition that another user removed, or gave another
// description, since this user saw it.
inline const std::string kRemovedElsewhere = "DEFINITION REMOVED OR RENAMED BY ANOTHER USER - NOTHING WRITTEN";

// What an update or a removal came to.
struct WriteResult {
  bool written = false;
  std::string message;  // why nothing was written, for the user; empty when written
  EditorStep next = EditorStep::kStartEditor;  // where the cycle goes on
};

// The reads and writes of the definition in `Editor`, through `access`.
class DefinitionWrites {
 public:
  DefinitionWrites(EditorState& editor, DictionaryAccess& access);

  // One request through the access layer, returning its status. With
  // `refusalsBack` a write refusal comes back too (see AccessDictionary).
  Status Request(std::int16_t file, Operation operation, std::int16_t key, const std::string& keyBuffer,
                 bool refusalsBack = false);

  // Reads the definition whose description is `description` (cut or
  // padded to 20 characters) into `record`, and all its field records, in
  // field-id order, into `fields`; with `segments`, its INDEX.DDF records
  // there too. All in one read transaction: the definition is found where
  // it stands in the state its fields are read from.
  ReadResult ReadDefinition(const std::string& description, FileRecordBuffer& record,
                            std::vector<FieldRecordBuffer>& fields, std::vector<IndexRecordBuffer>* segments = nullptr);

  // The INDEX.DDF records of file `fileId`, in the order of key 0 (file
  // id; equal ids as inserted). kBusy, kCorrupt and `inWrite` as for the
  // field records.
  ReadResult ReadKeySegments(std::int16_t fileId, std::vector<IndexRecordBuffer>& records, bool inWrite);

  // Stores the edited definition (header and lines 1 to NumLines of Editor):
  // its FILE.DDF record, its field block moved into place, the lines with
  // fresh ids and running offsets. A definition another user changed or
  // removed since it was loaded is refused with ChangedElsewhere set, unless
  // it was already set (the user chose to write over the change: a removed
  // definition is then stored anew); a description another definition has
  // is always refused. Once the definition was found removed
  // (RemovedElsewhere), the edit is stored anew whatever has the loaded
  // description since. When nothing was written Editor is as it was, but
  // for those two notes.
  // REQUIRES: the lines can be stored (names, sizes, record length checked).
  WriteResult WriteUpdate();

  // Removes the edited stored definition with its field records and closes
  // the gaps in the file and field ids. Refused as WriteUpdate is; once the
  // user chose to write over a change, a definition already removed (or
  // found removed before, RemovedElsewhere) leaves nothing to do.
  WriteResult WriteRemoval();

 private:
  void RefuseIfRefusal(Status status);
  Status WriteRequest(std::int16_t file, Operation operation, std::int16_t key, const std::string& keyBuffer);
  void AbortTransaction();
  std::int64_t RetryPauseMs();
  template <typename Steps>
  WriteResult WriteInTransaction(Steps steps);
  std::vector<std::string> WalkKeyZero(std::int16_t file, std::int16_t from);
  void ApplyPlan(const WritePlan& plan);
  std::int16_t FirstFieldAfterThisFile();
  ReadResult ReadFieldRecords(std::int16_t fileId, std::vector<FieldRecordBuffer>& records, bool inWrite);
  enum class Standing { kAsLoaded, kChanged, kRemoved };
  Standing FindDefinitionNow();
  bool StillTheEditedDefinition();
  EditorStep UpdateSteps();
  EditorStep RemovalSteps();
  // What the write does to INDEX.DDF, planned on the records as they stand:
  // the definition's block is first..last now (empty: last = first - 1)
  // and starts at newFirst after an update; `fresh`: the definition is
  // stored anew. nullopt when another user changed the definition's own
  // segments since it was loaded.
  std::optional<KeyPlan> PlanKeys(bool removal, bool fresh, std::int16_t first, std::int16_t last,
                                  std::int16_t newFirst);
  void ApplyKeys(const KeyPlan& plan);
  // The batch that writes `plan`.
  std::vector<BatchRequest> KeyRequests(const KeyPlan& plan);
  // Runs a write's batch: busy gives up the attempt, a refusal the write.
  void RunWriteBatch(std::vector<BatchRequest>& requests);

  EditorState& Editor;
  DictionaryAccess& access;
  // This write's attempts found the edited definition gone.
  bool removedSeen_ = false;
  // Draws the pauses between attempts of a write.
  std::minstd_rand draw_{std::random_device{}()};
};

}  // namespace qw
