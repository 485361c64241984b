// The one place where SQLite result codes and flock(2)'s errno values
// become record-manager statuses (the errno values of a file's path become
// them in engine/errno_status.h). The same code can mean another thing by
// what was running when it came (a plain SQL error while the checks at open
// read a file is a missing table, so not a record file), so there is one
// translation per kind of call.
#pragma once

#include "engine/status.h"

namespace qw::engine {

// The status for SQLite result code `rc` (primary or extended). Success codes
// (OK, ROW, DONE) answer kOk. A unique index refusing a row answers
// kDuplicateKey, a locked file kFileInUse, a full disk kDiskFull, a damaged or
// foreign database kNotRecordFile, a hot journal that a read-only file may not
// roll back kUnfinishedWrite, a file the process may not write kAccessDenied,
// a statement the progress handler stopped kInterrupted; anything else is an
// I/O error, kIoError.
Status FromSqlite(int rc);

// A statement on a file that passed its checks at open: as FromSqlite, but
// damage found there is an I/O error, kIoError.
Status FromStatement(int rc);

// The checks at open: a plain SQL error (a layout table that is missing) is
// not a record file, kNotRecordFile; otherwise as FromSqlite.
Status FromCheck(int rc);

// Attaching a file, which reads its schema: a file that cannot be opened (gone
// since its descriptor was opened) is kFileNotFound; otherwise as FromCheck.
Status FromAttach(int rc);

// Building a new file: a full disk is kDiskFull, anything else kCreateIoError.
Status FromBuild(int rc);

// flock(2) without waiting: kFileInUse another program holds it, kIoError
// anything else.
Status FromLockErrno(int error);

}  // namespace qw::engine
