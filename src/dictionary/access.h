// The dictionary access layer: the file table, the shared access request,
// AccessDictionary with its spinner, and the record-manager error report.
//
// Every dictionary read and write but the record browser's and the start-up
// open's fills the request (FileNo, OpCode, KeyNo, KeyBuf), calls
// AccessDictionary and reads Status. Only the statuses a caller can act on
// come back; any other status is reported and ends the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dictionary/record_manager.h"
#include "dictionary/records.h"

// Record buffers of the three dictionary files and the shared work buffer.
extern std::array<char, kFileRecordLength> XFileRecord;
extern std::array<char, kFieldRecordLength> XFieldRecord;
extern std::array<char, kIndexRecordLength> XIndexRecord;
extern std::array<char, kWorkBufferLength> WorkBuffer;

struct FileSlot {
  std::string name;
  char* buffer = nullptr;
  std::uint16_t dataLength = 0;
  PositionBlock positionBlock{};
};

// Slots 1 to 3 by DictionaryFile number; slot 0 serves creation.
extern std::array<FileSlot, 4> FileTable;

// The shared access request and its result.
extern std::int16_t FileNo;
extern std::int16_t OpCode;
extern std::int16_t KeyNo;
extern std::string KeyBuf;
extern std::int16_t Status;

// While on, every call shows "Please Wait - Updating DDF....." and a turning
// bar on the status line.
extern bool SpinnerOn;
extern std::int16_t SpinnerPhase;

// Slots 1 to 3 with their names, buffers and record lengths; slot 0 with the
// work buffer; blank position blocks.
void SetUpFileTable();

// Ends the program as a pending quit signal asks (ProgramEnd, 128 + the
// signal) when `status` is 95, a call that a quit signal cut short: nothing is shown or logged, the
// user asked for the end. Returns otherwise.
void EndIfInterrupted(std::int16_t status);

// Runs the request on slot FileNo. While the spinner is on, a quit from
// outside throws ProgramEnd before the call. Returns with Status 0, 4 (not
// found, also for end of file), 80 to 85, 5 after an Insert, 3 after a
// Close, and with `refusalsBack` 18, 46 and 97 (qw::IsWriteRefusal: the
// requests of an update or a removal, which then end with nothing written);
// a call cut short
// by a quit ends the program as the quit asks; any other status is reported
// with ShowRecordManagerError and ends the program, without closing the
// files.
void AccessDictionary(bool refusalsBack = false);

// True when FILE.DDF or FIELD.DDF, the files an update or a removal
// writes, can only be read (CheckWritable answers 46 for its slot).
bool DictionaryReadOnly();

// Shows "ISAM ERROR - <status text> IN <place> - PRESS ANY KEY" until a key
// is pressed and logs the status. `context` ends with a blank and a
// seven-character module name; what comes before that is the place.
void ShowRecordManagerError(std::int16_t status, const std::string& context);

namespace qw {

// Appends the record-manager error line of `text` in `context` (as
// ShowRecordManagerError takes it) to the error log: the module padded to
// 10 columns, a blank and the text; then the place. A log that cannot be
// written is a run-time error of the caller's step.
void LogRecordManagerError(const std::string& text, const std::string& context);

// How many requests AccessDictionary has run, for the benchmarks.
std::int64_t& AccessCount();

}  // namespace qw
