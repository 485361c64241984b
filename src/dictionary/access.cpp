#include "dictionary/access.h"

#include <algorithm>

#include "dictionary/status_text.h"
#include "dictionary/statuses.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/error_trap.h"

namespace qw {

DictionaryAccess::DictionaryAccess(Toolkit& tk) : tk(tk) {
  FileTable[0] = {"", WorkBuffer.data(), 0, {}};
  FileTable[1] = {kDictionaryFileNames[1], XFileRecord.data(), kFileRecordLength, {}};
  FileTable[2] = {kDictionaryFileNames[2], XFieldRecord.data(), kFieldRecordLength, {}};
  FileTable[3] = {kDictionaryFileNames[3], XIndexRecord.data(), kIndexRecordLength, {}};
  for (FileSlot& slot : FileTable) slot.positionBlock.fill(' ');
}

void DictionaryAccess::AccessDictionary(bool refusalsBack) {
  ++AccessCount;
  if (SpinnerOn) {
    // A quit during a long write ends the program at the next call; the
    // write's transaction is undone on the way out.
    tk.platform.keyboard->CheckForEnd();
    ShowSpinner();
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
  if (IsExpected(OpCode, Status) || (refusalsBack && IsWriteRefusal(Status))) {
    // The end of a key is "not found" to the callers.
    if (Status == status::kEndOfFile) Status = status::kNotFound;
    return;
  }
  EndIfInterrupted(tk, Status);

  const std::string name = FileNo >= 0 && FileNo < 4 ? FileTable[static_cast<std::size_t>(FileNo)].name : "";
  const std::int16_t reported = Status;
  ErrorTrap(tk, [&] { ShowRecordManagerError(tk, reported, name + " " + tk.ModuleName); });
  throw ProgramEnd{2, "record manager status " + StatusText(reported) + " on " +
                          (name.empty() ? std::string("a new file") : name)};
}

void DictionaryAccess::ShowSpinner() {
  Clock* clock = tk.platform.clock;
  const std::int64_t now = clock != nullptr ? clock->MonotonicMillis() : 0;
  const auto line = tk.screen.frame.cells.begin() + 23 * 80;
  if (std::equal(spinnerLine_.begin(), spinnerLine_.end(), line)) {
    if (clock != nullptr && now - spinnerTurnedMs_ < kSpinnerTurnMs) return;
    SpinnerPhase = static_cast<std::int16_t>(SpinnerPhase % 4 + 1);
  }
  // Turned, or shown afresh (at the start of a write, or after something
  // else wrote the line): the bar stays a whole turn's time.
  spinnerTurnedMs_ = now;
  static constexpr char kBar[] = "|/-\\";
  StatusMessage(tk, std::string("Please Wait - Updating DDF.....") + kBar[(SpinnerPhase - 1) & 3], 0);
  std::copy(line, line + 80, spinnerLine_.begin());
}

bool DictionaryAccess::DictionaryReadOnly() const {
  for (std::size_t n : {kFileDdf, kFieldDdf}) {
    if (CheckWritable(FileTable[n].positionBlock) == status::kAccessDenied) return true;
  }
  return false;
}

void EndIfInterrupted(Toolkit& tk, std::int16_t result) {
  if (result == status::kInterrupted) tk.platform.keyboard->CheckForEnd();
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

void ShowRecordManagerError(Toolkit& tk, std::int16_t status, const std::string& context) {
  NoteErrorReported(tk);
  const std::string text = StatusText(status);
  MessageBox(tk, "ISAM ERROR - " + text + " IN " + SplitContext(context).place + " - PRESS ANY KEY", 1);
  LogRecordManagerError(tk, text, context);
}

void LogRecordManagerError(Toolkit& tk, const std::string& text, const std::string& context) {
  const ReportContext c = SplitContext(context);
  AppendErrorLog(tk, {Padded(c.module, 10) + " " + text, c.place});
}

}  // namespace qw
