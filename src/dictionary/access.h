// The dictionary access layer: the file table, the access request,
// AccessDictionary with its spinner, and the record-manager error report.
//
// Every dictionary read and write but the record browser's and the start-up
// open's is a request (FileNo, OpCode, KeyNo, KeyBuf) given to
// AccessDictionary, which returns its status. Only the statuses a caller
// can act on come back; any other status is reported and ends the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/records.h"
#include "dictionary/statuses.h"

#include "screen/toolkit.h"

namespace qw {

struct FileSlot {
  std::string name;
  char* buffer = nullptr;
  std::uint16_t dataLength = 0;
  PositionBlock positionBlock{};
};

// One request of the access layer: operation OpCode on slot FileNo of the
// file table, with key number KeyNo (for Open the OpenMode, for Begin
// Transaction the TransactionKind) and key buffer KeyBuf, whose length is
// the room a Get has for the key's value.
class AccessRequest {
 public:
  AccessRequest(std::int16_t fileNo, Operation opCode, std::int16_t keyNo = 0, std::string keyBuf = "  ")
      : fileNo_(fileNo), opCode_(opCode), keyNo_(keyNo), keyBuf_(std::move(keyBuf)) {}

  std::int16_t FileNo() const { return fileNo_; }
  Operation OpCode() const { return opCode_; }
  std::int16_t KeyNo() const { return keyNo_; }
  const std::string& KeyBuf() const { return keyBuf_; }

 private:
  friend class DictionaryAccess;
  std::int16_t fileNo_;
  Operation opCode_;
  std::int16_t keyNo_;
  // After the call, as the record manager left it.
  std::string keyBuf_;
};

// The access layer: the dictionary files' slots with their record buffers,
// and the requests that every dictionary read and write runs through it.
class DictionaryAccess {
 public:
  // Slots 1 to 3 with their names, buffers and record lengths; slot 0 with
  // the work buffer; blank position blocks.
  explicit DictionaryAccess(Toolkit& tk);
  DictionaryAccess(const DictionaryAccess&) = delete;
  DictionaryAccess& operator=(const DictionaryAccess&) = delete;

  // Runs `request` on its slot. While the spinner is on, a quit from
  // outside throws ProgramEnd before the call. Returns 0, 4 (not found, also
  // for end of file), 80 to 85, 5 after an Insert, 3 after a Close, and
  // with `refusalsBack` 18, 46 and 97 (IsWriteRefusal: the requests of an
  // update or a removal, which then end with nothing written); a call cut
  // short by a quit ends the program as the quit asks; any other status is
  // reported with ShowRecordManagerError and ends the program, without
  // closing the files. The request's key buffer, as the call left it, is
  // KeyBuf until the next request.
  Status AccessDictionary(AccessRequest request, bool refusalsBack = false);

  // Runs `requests` (CallRecordManagerBatch) as AccessDictionary runs one
  // request: returns the status of the first that failed (0 when all ran,
  // 4 for an end of file too) when its operation's call would have come
  // back with it; any other is reported and ends the program.
  Status AccessDictionaryBatch(std::vector<BatchRequest>& requests, bool refusalsBack = false);

  // The key buffer as the last request left it: after a Get, the found
  // key's value, where a Get Next goes on from.
  const std::string& KeyBuf() const { return last_.keyBuf_; }

  // The request AccessDictionary runs or ran last, and what it returned,
  // for a watcher of the requests (the spinner's quit check runs before
  // the call). A batch changes neither.
  const AccessRequest& LastRequest() const { return last_; }
  Status LastStatus() const { return lastStatus_; }

  // True when FILE.DDF or FIELD.DDF, the files an update or a removal
  // writes, can only be read (CheckWritable answers 46 for its slot).
  bool DictionaryReadOnly() const;

  Toolkit& tk;

  // Record buffers of the three dictionary files and the shared work buffer.
  std::array<char, kFileRecordLength> XFileRecord{};
  std::array<char, kFieldRecordLength> XFieldRecord{};
  std::array<char, kIndexRecordLength> XIndexRecord{};
  std::array<char, kWorkBufferLength> WorkBuffer{};

  // Slots 1 to 3 by DictionaryFile number; slot 0 serves creation.
  std::array<FileSlot, 4> FileTable;

  // While on, every request shows "Please Wait - Updating DDF....." and a
  // turning bar on the status line: SpinnerPhase (1 to 4) is the bar shown.
  // The bar turns at a request once kSpinnerTurnMs of the clock have gone
  // since it last turned (at every request without a clock), so it turns at
  // the same pace however quick the requests are. The line is drawn only when
  // the bar turns or something else has written over it: drawing it at every
  // request cost a share of a long write.
  bool SpinnerOn = false;
  std::int16_t SpinnerPhase = 1;
  static constexpr std::int64_t kSpinnerTurnMs = 100;

  // How many requests have run, for the benchmarks.
  std::int64_t AccessCount = 0;

 private:
  void ShowSpinner();
  // Reports `status` of a call on the file `name` ("" a file being
  // created) and ends the program; a call a quit cut short ends it as the
  // quit asks.
  [[noreturn]] void EndWithReport(Status status, const std::string& name);

  AccessRequest last_{0, kOpOpen};
  Status lastStatus_;

  // The status line as the spinner last drew it, and when its bar turned.
  std::array<std::uint16_t, 80> spinnerLine_{};
  std::int64_t spinnerTurnedMs_ = 0;
};

// Ends the program as a pending quit signal asks (ProgramEnd, 128 + the
// signal) when `status` is 95, a call that a quit signal cut short: nothing
// is shown or logged, the user asked for the end. Returns otherwise.
void EndIfInterrupted(Toolkit& tk, Status status);

// Shows "ISAM ERROR - <status text> IN <place> - PRESS ANY KEY" until a key
// is pressed and logs the status. `context` ends with a blank and a
// seven-character module name; what comes before that is the place.
void ShowRecordManagerError(Toolkit& tk, Status status, const std::string& context);

// Appends the record-manager error line of `text` in `context` (as
// ShowRecordManagerError takes it) to the error log: the module padded to
// 10 columns, a blank and the text; then the place. A log that cannot be
// written is a run-time error of the caller's step.
void LogRecordManagerError(Toolkit& tk, const std::string& text, const std::string& context);

}  // namespace qw
