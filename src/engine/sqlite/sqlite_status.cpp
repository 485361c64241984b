#include "engine/sqlite/sqlite_status.h"

#include <sqlite3.h>

#include <cerrno>

namespace qw::engine {

Status FromSqlite(int rc) {
  // Read-only opens never roll a journal back: the write stays unfinished.
  if (rc == SQLITE_READONLY_ROLLBACK) return status::kUnfinishedWrite;
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return status::kOk;
    case SQLITE_CONSTRAINT:
      return status::kDuplicateKey;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return status::kFileInUse;
    case SQLITE_FULL:
      return status::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return status::kNotRecordFile;
    case SQLITE_INTERRUPT:
      return status::kInterrupted;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return status::kAccessDenied;
    default:
      return status::kIoError;
  }
}

Status FromStatement(int rc) {
  // The file was proven whole at open: what is damaged now broke under it.
  const Status st = FromSqlite(rc);
  return st == status::kNotRecordFile ? status::kIoError : st;
}

Status FromCheck(int rc) {
  // The checks name only the engine's own tables: a file without them is
  // another program's database.
  if ((rc & 0xFF) == SQLITE_ERROR) return status::kNotRecordFile;
  return FromSqlite(rc);
}

Status FromAttach(int rc) {
  if ((rc & 0xFF) == SQLITE_CANTOPEN) return status::kFileNotFound;
  return FromCheck(rc);
}

Status FromBuild(int rc) {
  // Nothing of a half-built file is kept, so every other failure is the
  // creation's.
  return (rc & 0xFF) == SQLITE_FULL ? status::kDiskFull : status::kCreateIoError;
}

Status FromLockErrno(int error) {
  // Another program's open shows as a conflicting flock.
  return error == EWOULDBLOCK ? status::kFileInUse : status::kIoError;
}

}  // namespace qw::engine
