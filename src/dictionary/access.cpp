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

Status DictionaryAccess::AccessDictionary(AccessRequest request, bool refusalsBack) {
  ++AccessCount;
  last_ = std::move(request);
  const std::int16_t fileNo = last_.fileNo_;
  if (SpinnerOn) {
    // A quit during a long write ends the program at the next call; the
    // write's transaction is undone on the way out.
    tk.platform.keyboard->CheckForEnd();
    ShowSpinner();
  }
  const bool slotExists = fileNo >= 0 && fileNo < static_cast<std::int16_t>(FileTable.size());
  Status answer = status::kBadOperation;  // no such slot: an invalid request, reported below
  if (slotExists) {
    FileSlot& slot = FileTable[static_cast<std::size_t>(fileNo)];
    // A dictionary file's records have the length of its buffer, whatever
    // length the last call gave back.
    if (fileNo > 0) slot.dataLength = kRecordLengths[fileNo];
    answer = CallRecordManager(last_.opCode_, slot.positionBlock, slot.buffer, slot.dataLength, last_.keyBuf_,
                               last_.keyNo_);
  }
  if (IsExpected(last_.opCode_, answer) || (refusalsBack && IsWriteRefusal(answer))) {
    // The end of a key is "not found" to the callers.
    if (answer == status::kEndOfFile) answer = status::kNotFound;
    lastStatus_ = answer;
    return answer;
  }
  lastStatus_ = answer;
  // A create names its file in the key; the work slot it uses has no name.
  const std::string& key = last_.keyBuf_;
  EndWithReport(answer, last_.opCode_ == kOpCreate ? key.substr(0, key.find('\0'))
                        : slotExists                ? FileTable[static_cast<std::size_t>(fileNo)].name
                                                    : "");
}

void DictionaryAccess::EndWithReport(Status status, const std::string& name) {
  EndIfInterrupted(tk, status);
  ErrorTrap(tk, [&] { ShowRecordManagerError(tk, status, name + " " + tk.ModuleName); });
  throw ProgramEnd{2, "record manager status " + StatusText(status.Code()) + " on " +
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

void EndIfInterrupted(Toolkit& tk, Status result) {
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

void ShowRecordManagerError(Toolkit& tk, Status status, const std::string& context) {
  NoteErrorReported(tk);
  const std::string text = StatusText(status.Code());
  MessageBox(tk, "ISAM ERROR - " + text + " IN " + SplitContext(context).place + " - PRESS ANY KEY", 1);
  LogRecordManagerError(tk, text, context);
}

void LogRecordManagerError(Toolkit& tk, const std::string& text, const std::string& context) {
  const ReportContext c = SplitContext(context);
  AppendErrorLog(tk, {Padded(c.module, 10) + " " + text, c.place});
}

}  // namespace qw
