// The access layer's batch: the requests of a write in one call, with the
// statuses a caller acts on coming back as AccessDictionary's do.
#include "dictionary/access.h"
#include "dictionary/statuses.h"
#include "platform/platform.h"

namespace qw {

namespace {

Operation OperationOf(BatchWrite write) {
  switch (write) {
    case BatchWrite::kInsert: return kOpInsert;
    case BatchWrite::kUpdate: return kOpUpdate;
    case BatchWrite::kDelete: return kOpDelete;
  }
  return kOpInsert;
}

}  // namespace

Status DictionaryAccess::AccessDictionaryBatch(std::vector<BatchRequest>& requests, bool refusalsBack) {
  ++AccessCount;
  // A quit during a long write ends the program at the next call; the
  // write's transaction is undone on the way out.
  if (SpinnerOn) tk.platform.keyboard->CheckForEnd();
  Status answer = CallRecordManagerBatch(requests);
  const BatchRequest* failed = nullptr;
  for (const BatchRequest& r : requests) {
    if (r.status != status::kOk) {
      failed = &r;
      break;
    }
  }
  const Operation operation = failed == nullptr ? kOpInsert : OperationOf(failed->write);
  if (IsExpected(operation, answer) || (refusalsBack && IsWriteRefusal(answer))) {
    if (answer == status::kEndOfFile) answer = status::kNotFound;
    return answer;
  }
  std::string name;
  for (const FileSlot& slot : FileTable) {
    if (failed != nullptr && failed->block == &slot.positionBlock) name = slot.name;
  }
  EndWithReport(answer, name);
}

}  // namespace qw
