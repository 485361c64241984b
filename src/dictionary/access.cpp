#include "dictionary/access.h"

#include "dictionary/status_text.h"
#include "dictionary/statuses.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/error_trap.h"

std::array<char, kFileRecordLength> XFileRecord{};
std::array<char, kFieldRecordLength> XFieldRecord{};
std::array<char, kIndexRecordLength> XIndexRecord{};
std::array<char, kWorkBufferLength> WorkBuffer{};

std::array<FileSlot, 4> FileTable;

std::int16_t FileNo = 0;
std::int16_t OpCode = 0;
std::int16_t KeyNo = 0;
std::string KeyBuf;
std::int16_t Status = 0;

bool SpinnerOn = false;
std::int16_t SpinnerPhase = 1;

void SetUpFileTable() {
  FileTable[0] = {"", WorkBuffer.data(), 0, {}};
  FileTable[1] = {kDictionaryFileNames[1], XFileRecord.data(), kFileRecordLength, {}};
  FileTable[2] = {kDictionaryFileNames[2], XFieldRecord.data(), kFieldRecordLength, {}};
  FileTable[3] = {kDictionaryFileNames[3], XIndexRecord.data(), kIndexRecordLength, {}};
  for (FileSlot& slot : FileTable) slot.positionBlock.fill(' ');
}

namespace qw {

std::int64_t& AccessCount() {
  static std::int64_t count = 0;
  return count;
}

}  // namespace qw

void AccessDictionary(bool refusalsBack) {
  ++qw::AccessCount();
  if (SpinnerOn) {
    // A quit during a long write ends the program at the next call; the
    // write's transaction is undone on the way out.
    qw::CurrentPlatform().keyboard->CheckForEnd();
    static const char kBar[] = "|/-\\";
    StatusMessage(std::string("Please Wait - Updating DDF.....") + kBar[(SpinnerPhase - 1) & 3], 0);
    SpinnerPhase = static_cast<std::int16_t>(SpinnerPhase % 4 + 1);
  }
  if (FileNo < 0 || FileNo >= static_cast<std::int16_t>(FileTable.size())) {
    Status = 1;  // no such slot: an invalid request, reported below
  } else {
    FileSlot& slot = FileTable[static_cast<std::size_t>(FileNo)];
    // A dictionary file's records have the length of its buffer, whatever
    // length the last call gave back.
    if (FileNo > 0) slot.dataLength = kRecordLengths[FileNo];
    Status = CallRecordManager(OpCode, slot.positionBlock, slot.buffer, slot.dataLength, KeyBuf, KeyNo);
  }
  if (qw::IsExpected(OpCode, Status) || (refusalsBack && qw::IsWriteRefusal(Status))) {
    // The end of a key is "not found" to the callers.
    if (Status == qw::status::kEndOfFile) Status = qw::status::kNotFound;
    return;
  }
  EndIfInterrupted(Status);

  const std::string name = FileNo >= 0 && FileNo < 4 ? FileTable[static_cast<std::size_t>(FileNo)].name : "";
  const std::int16_t status = Status;
  ErrorTrap([&] { ShowRecordManagerError(status, name + " " + ModuleName); });
  throw qw::ProgramEnd{2, "record manager status " + StatusText(Status) + " on " +
                              (name.empty() ? std::string("a new file") : name)};
}

bool DictionaryReadOnly() {
  for (std::size_t n : {kFileDdf, kFieldDdf}) {
    if (CheckWritable(FileTable[n].positionBlock) == qw::status::kAccessDenied) return true;
  }
  return false;
}

void EndIfInterrupted(std::int16_t status) {
  if (status == qw::status::kInterrupted) qw::CurrentPlatform().keyboard->CheckForEnd();
}

namespace {

// The place and the module name of a report's context. A context shorter
// than a module name counts as a module name alone.
struct ReportContext {
  std::string place;
  std::string module;
};

ReportContext SplitContext(const std::string& context) {
  const std::string padded = context.size() < 8 ? std::string(8 - context.size(), ' ') + context : context;
  return {padded.substr(0, padded.size() - 8), padded.substr(padded.size() - 7)};
}

}  // namespace

void ShowRecordManagerError(std::int16_t status, const std::string& context) {
  qw::NoteErrorReported();
  const std::string text = StatusText(status);
  MessageBox("ISAM ERROR - " + text + " IN " + SplitContext(context).place + " - PRESS ANY KEY", 1);
  qw::LogRecordManagerError(text, context);
}

namespace qw {

void LogRecordManagerError(const std::string& text, const std::string& context) {
  const ReportContext c = SplitContext(context);
  AppendErrorLog({Padded(c.module, 10) + " " + text, c.place});
}

}  // namespace qw
