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

namespace {

const char* LoadingMessage(std::int16_t n) {
  return n == kFileDdf ? "Loading File.ddf" : n == kFieldDdf ? "Loading Field.ddf" : "Loading Index.ddf";
}

}  // namespace

bool HasCreationLayout(std::int16_t n) {
  FileSlot& slot = FileTable[static_cast<std::size_t>(n)];
  std::uint16_t length = kWorkBufferLength;
  std::string key = slot.name + '\0';
  if (CallRecordManager(kOpStat, slot.positionBlock, WorkBuffer.data(), length, key, 0) != 0) return false;
  return qw::HasShapeOf(std::string(WorkBuffer.data(), length), n);
}

void ShowLayoutError(std::int16_t n) {
  const std::string& name = FileTable[static_cast<std::size_t>(n)].name;
  qw::NoteErrorReported();
  MessageBox("WRONG RECORD LAYOUT IN " + name + " - PRESS ANY KEY", 1);
  // Logged as the open's record-manager errors are, in the same zones.
  qw::LogRecordManagerError("WRONG RECORD LAYOUT", name + " " + ModuleName);
}

void CreateDictionaryFile(std::int16_t n) {
  std::string layout;
  CreateSpec(n, layout);
  WorkBuffer.fill(' ');
  std::memcpy(WorkBuffer.data(), layout.data(), layout.size());
  FileNo = 0;
  OpCode = kOpCreate;
  FileTable[0].dataLength = static_cast<std::uint16_t>(layout.size());
  FileTable[0].buffer = WorkBuffer.data();
  KeyBuf = FileTable[static_cast<std::size_t>(n)].name + '\0';
  KeyNo = 0;
  AccessDictionary();
}

void SeedDictionaryFile(std::int16_t n) {
  StatusMessage(n == kFileDdf    ? "Please Wait.....Loading Records - File.ddf"
                : n == kFieldDdf ? "Please Wait.....Loading Records - Field.ddf"
                                 : "Please Wait.....Loading Records - Index.ddf",
                0);
  // One transaction: a seeded file is complete or empty, however the
  // program ends.
  FileNo = n;
  OpCode = kOpBeginTransaction;
  KeyBuf = "  ";
  AccessDictionary();
  FileSlot& slot = FileTable[static_cast<std::size_t>(n)];
  for (const std::string& record : qw::SeedRecords(n)) {
    std::memcpy(slot.buffer, record.data(), record.size());
    FileNo = n;
    OpCode = kOpInsert;
    KeyNo = 0;
    KeyBuf = "  ";
    AccessDictionary();
    if (Status != qw::status::kOk) MessageBox(LoadingMessage(n), 0);
  }
  FileNo = n;
  OpCode = kOpEndTransaction;
  KeyBuf = "  ";
  AccessDictionary();
}
