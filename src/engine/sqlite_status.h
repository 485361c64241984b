// The one place where SQLite result codes become record-manager statuses.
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

}  // namespace qw::engine
