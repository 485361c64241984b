// Creating and seeding the dictionary files, and telling at open that a
// file has the shape it is created with: through the access layer, with
// the messages the user sees meanwhile.
#include "dictionary/seeding.h"

#include <cstring>

#include "dictionary/access.h"
#include "dictionary/statuses.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/error_trap.h"

namespace qw {
namespace {

const char* LoadingMessage(std::int16_t n) {
  return n == kFileDdf ? "Loading File.ddf" : n == kFieldDdf ? "Loading Field.ddf" : "Loading Index.ddf";
}

}  // namespace

bool HasCreationLayout(DictionaryAccess& access, std::int16_t n) {
  FileSlot& slot = access.FileTable[static_cast<std::size_t>(n)];
  std::uint16_t length = kWorkBufferLength;
  std::string key = slot.name + '\0';
  if (CallRecordManager(kOpStat, slot.positionBlock, access.WorkBuffer.data(), length, key, 0) != 0) return false;
  return HasShapeOf(std::string(access.WorkBuffer.data(), length), n);
}

void ShowLayoutError(DictionaryAccess& access, std::int16_t n) {
  Toolkit& tk = access.tk;
  const std::string& name = access.FileTable[static_cast<std::size_t>(n)].name;
  NoteErrorReported(tk);
  MessageBox(tk, "WRONG RECORD LAYOUT IN " + name + " - PRESS ANY KEY", 1);
  // Logged as the open's record-manager errors are, in the same zones.
  LogRecordManagerError(tk, "WRONG RECORD LAYOUT", name + " " + tk.ModuleName);
}

Status CreateDictionaryFile(DictionaryAccess& access, std::int16_t n) {
  const std::string layout = CreateSpec(n);
  access.WorkBuffer.fill(' ');
  std::memcpy(access.WorkBuffer.data(), layout.data(), layout.size());
  access.FileTable[0].dataLength = static_cast<std::uint16_t>(layout.size());
  access.FileTable[0].buffer = access.WorkBuffer.data();
  return access.AccessDictionary({0, kOpCreate, 0, access.FileTable[static_cast<std::size_t>(n)].name + '\0'});
}

void SeedDictionaryFile(DictionaryAccess& access, std::int16_t n) {
  StatusMessage(access.tk, n == kFileDdf    ? "Please Wait.....Loading Records - File.ddf"
                : n == kFieldDdf ? "Please Wait.....Loading Records - Field.ddf"
                                 : "Please Wait.....Loading Records - Index.ddf",
                0);
  // One transaction: a seeded file is complete or empty, however the
  // program ends.
  access.AccessDictionary({n, kOpBeginTransaction});
  // The records in one batch; one refused is passed over and the rest go
  // on in another.
  FileSlot& slot = access.FileTable[static_cast<std::size_t>(n)];
  const std::vector<std::string> seeds = SeedRecords(n);
  for (std::size_t from = 0; from < seeds.size();) {
    std::vector<BatchRequest> inserts;
    for (std::size_t i = from; i < seeds.size(); ++i) {
      inserts.push_back({BatchWrite::kInsert, &slot.positionBlock, seeds[i], 0, {}, {}});
    }
    access.AccessDictionaryBatch(inserts);
    std::size_t ran = 0;
    while (ran < inserts.size() && inserts[ran].status == status::kOk) ++ran;
    if (ran == inserts.size()) break;
    MessageBox(access.tk, LoadingMessage(n), 0);
    from += ran + 1;
  }
  access.AccessDictionary({n, kOpEndTransaction});
}

}  // namespace qw
