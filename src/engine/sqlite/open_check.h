// The checks at open: a record file is attached and proven whole before
// anything else reads it.
//
// The proof reads the layout tables, compares the schema with the one that
// layout makes (and from format 2 on, one identity), checks that the file
// is whole pages, then runs SQLite's integrity check over every page and
// index entry and compares every record's key columns with the keys in its
// bytes; a file over kWholeCheckBytes gets only the b-trees' structure
// checked, so that its read lock stays short.
#pragma once

#include "engine/sqlite/connection.h"
#include "engine/status.h"

namespace qw::engine {

// Attaches `file` to `connection` (read-only in SQLite's terms when
// file.attachReadOnly), proves it whole and sets file.layout from its layout
// tables. Reading it first lets SQLite roll back a journal that a killed
// writer left behind; under the read lock of the checks, the super-journals
// left over beside a writable file are removed. Answers kOk; kFileNotFound the
// file cannot be opened; kNotRecordFile not a whole record file (damaged,
// foreign, of another schema or layout, a schema SQLite refuses); kInterrupted
// interrupted; kUnfinishedWrite a read-only file with an unfinished write;
// otherwise SQLite's failure as FromSqlite gives it. On any failure the file
// is not attached.
//
// REQUIRES: file.lockFd is open on the file and file.formatVersion is its
// header's; no transaction is running on `connection`: the checks run in
// one of their own.
Status AttachWhole(Connection& connection, OpenFile& file);

// Judges the journal of `file` before SQLite opens the file (see
// hot_journal.h) and sets an untouched one aside. Answers kOk when SQLite may
// meet it; kNotRecordFile when it is not this file's or not a regular file, or
// an untouched one cannot be set aside (then `journalAtFault`);
// kUnfinishedWrite when it is hot and `readOnly` forbids finishing it.
//
// REQUIRES: as JudgeJournal, with file.lockFd for its descriptor.
Status CheckJournal(const OpenFile& file, bool readOnly, bool& journalAtFault);

}  // namespace qw::engine
