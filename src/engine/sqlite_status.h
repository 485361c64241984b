// The one place where SQLite result codes and errno values become
// record-manager statuses. The same code can mean another thing by what was
// running when it came (a plain SQL error while the checks at open read a
// file is a missing table, so not a record file), so there is one
// translation per kind of call.
#pragma once

#include "engine/status.h"

namespace qw::engine {

// The status for SQLite result code `rc` (primary or extended). Success
// codes (OK, ROW, DONE) answer 0. A unique index refusing a row answers 5,
// a locked file 85, a full disk 18, a damaged or foreign database 30, a
// hot journal that a read-only file may not roll back 96, a file the
// process may not write 46, a statement the progress handler stopped 95;
// anything else is an I/O error, 2.
Status FromSqlite(int rc);

// A statement on a file that passed its checks at open: as FromSqlite, but
// damage found there is an I/O error, 2.
Status FromStatement(int rc);

// The checks at open: a plain SQL error (a layout table that is missing) is
// not a record file, 30; otherwise as FromSqlite.
Status FromCheck(int rc);

// Attaching a file, which reads its schema: a file that cannot be opened
// (gone since its descriptor was opened) is 12; otherwise as FromCheck.
Status FromAttach(int rc);

// Building a new file: a full disk is 18, anything else 25.
Status FromBuild(int rc);

// open(2) of a file to open: 12 no such file, 46 no permission, 11 bad
// name, 47 too many files, 2 anything else.
Status FromOpenErrno(int error);

// flock(2) without waiting: 85 another program holds it, 2 anything else.
Status FromLockErrno(int error);

// The calls that make a new file (lstat, open, fsync, rename, link): 35 no
// such directory, 46 no permission or a read-only file system, 18 disk full,
// 11 bad name, 25 the path exists or anything else.
Status FromCreateErrno(int error);

}  // namespace qw::engine
