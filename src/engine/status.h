// The record-manager statuses the engine answers. 0 is success; every other
// code names one failure, and the caller decides what to do with it.
#pragma once

#include <cstdint>

namespace qw::engine {

using Status = std::int16_t;

namespace status {
inline constexpr Status kOk = 0;
inline constexpr Status kBadOperation = 1;
inline constexpr Status kIoError = 2;
inline constexpr Status kNotOpen = 3;
inline constexpr Status kNotFound = 4;
inline constexpr Status kDuplicateKey = 5;
inline constexpr Status kBadKeyNumber = 6;
inline constexpr Status kDifferentKeyNumber = 7;
inline constexpr Status kNoCurrentRecord = 8;
inline constexpr Status kEndOfFile = 9;
inline constexpr Status kNotModifiable = 10;
inline constexpr Status kBadFileName = 11;
inline constexpr Status kFileNotFound = 12;
inline constexpr Status kDiskFull = 18;
inline constexpr Status kInactive = 20;
inline constexpr Status kKeyBufferShort = 21;
inline constexpr Status kDataBuffer = 22;
inline constexpr Status kPositionBlock = 23;
inline constexpr Status kBadPageSize = 24;
inline constexpr Status kCreateIoError = 25;
inline constexpr Status kBadKeyCount = 26;
inline constexpr Status kBadKeyPosition = 27;
inline constexpr Status kBadRecordLength = 28;
inline constexpr Status kBadKeyLength = 29;
inline constexpr Status kNotRecordFile = 30;
inline constexpr Status kDirectoryError = 35;
inline constexpr Status kTransactionError = 36;
inline constexpr Status kTransactionActive = 37;
inline constexpr Status kNoTransaction = 39;
inline constexpr Status kOpenCloseInTransaction = 41;
inline constexpr Status kBadKeyFlags = 45;
inline constexpr Status kAccessDenied = 46;
inline constexpr Status kTooManyFiles = 47;
inline constexpr Status kBadKeyType = 49;
inline constexpr Status kConflict = 80;
inline constexpr Status kRecordInUse = 84;
inline constexpr Status kFileInUse = 85;
inline constexpr Status kBadMode = 88;
// The connection to the server broke (the server engine only); the server
// undid whatever was unfinished.
inline constexpr Status kServerError = 91;
// The interrupt check (RecordEngine::SetInterruptCheck) asked the call to stop;
// whatever it had written in a transaction is undone.
inline constexpr Status kInterrupted = 95;
// The file has a write that a killed program left unfinished (a hot
// journal) and a read-only open may not finish it.
inline constexpr Status kUnfinishedWrite = 96;
// The server cancelled a statement that ran or waited longer than its
// statement_timeout (the server engine only); inside a transaction the
// transaction is undone.
inline constexpr Status kStatementTimeout = 97;
// A request of a batch (RecordEngine::RunBatch) that did not run because an
// earlier one failed, or the batch was refused before it.
inline constexpr Status kNotRun = 98;
}  // namespace status

}  // namespace qw::engine
