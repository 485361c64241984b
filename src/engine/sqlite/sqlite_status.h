// The one place where SQLite result codes and errno values become
// record-manager statuses. The same code can mean another thing by what was
// running when it came (a plain SQL error while the checks at open read a
// file is a missing table, so not a record file), so there is one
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

// open(2) of a file to open: kFileNotFound no such file, kAccessDenied no
// permission, kBadFileName bad name, kTooManyFiles too many files, kIoError
// anything else.
Status FromOpenErrno(int error);

// flock(2) without waiting: kFileInUse another program holds it, kIoError
// anything else.
Status FromLockErrno(int error);

// The calls that make a new file (lstat, open, fsync, rename, link):
// kDirectoryError no such directory, kAccessDenied no permission or a
// read-only file system, kDiskFull disk full, kBadFileName bad name,
// kCreateIoError the path exists or anything else.
Status FromCreateErrno(int error);

}  // namespace qw::engine
