/*
 * Folds SQLite result codes, primary or extended, into the engine's smaller set of statuses.
 */
#include "engine/sqlite_status.h"

#include <sqlite3.h>

namespace qw::engine {

Status FromSqlite(int rc) {
  // Tested before the mask, which would reduce it to SQLITE_READONLY and answer kAccessDenied.
  if (rc == SQLITE_READONLY_ROLLBACK) return status::kUnfinishedWrite;
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes SQLITE_BUSY, 5.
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
    // A plain SQLITE_ERROR also ends here.
    default:
      return status::kIoError;
  }
}

}  // namespace qw::engine
