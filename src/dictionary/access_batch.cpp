// The access layer's batch: the requests of a write in one call, with the
// statuses a caller acts on coming back as AccessDictionary's do.
#include "dictionary/access.h"
#include "dictionary/status_text.h"
#include "dictionary/statuses.h"
#include "platform/platform.h"
#include "screen/error_trap.h"

namespace qw {

namespace {

std::int16_t OperationOf(BatchWrite write) {
  switch (write) {
    case BatchWrite::kInsert: return kOpInsert;
    case BatchWrite::kUpdate: return kOpUpdate;
    case BatchWrite::kDelete: return kOpDelete;
  }
  return kOpInsert;
}

}  // namespace

void DictionaryAccess::AccessDictionaryBatch(std::vector<BatchRequest>& requests, bool refusalsBack) {
  ++AccessCount;
  // A quit during a long write ends the program at the next call; the
  // write's transaction is undone on the way out.
  if (SpinnerOn) tk.platform.keyboard->CheckForEnd();
  Status = CallRecordManagerBatch(requests);
  const BatchRequest* failed = nullptr;
  for (const BatchRequest& r : requests) {
    if (r.status != status::kOk) {
      failed = &r;
      break;
    }
  }
  const std::int16_t operation = failed == nullptr ? kOpInsert : OperationOf(failed->write);
  if (IsExpected(operation, Status) || (refusalsBack && IsWriteRefusal(Status))) {
    if (Status == status::kEndOfFile) Status = status::kNotFound;
    return;
  }
  EndIfInterrupted(tk, Status);
  std::string name;
  for (const FileSlot& slot : FileTable) {
    if (failed != nullptr && failed->block == &slot.positionBlock) name = slot.name;
  }
  const std::int16_t reported = Status;
  ErrorTrap(tk, [&] { ShowRecordManagerError(tk, reported, name + " " + tk.ModuleName); });
  throw ProgramEnd{2, "record manager status " + StatusText(reported) + " on " +
                          (name.empty() ? std::string("a new file") : name)};
}

}  // namespace qw
