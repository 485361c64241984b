// The one place where the server's SQLSTATEs become record-manager
// statuses, as sqlite/sqlite_status.h is for SQLite. The same code can mean
// another thing by what was running when it came (a missing table while an
// open reads the catalog is no record file of this engine at all), so there
// is one translation per kind of call, each a small table.
#pragma once

#include <string_view>

#include "engine/status.h"

namespace qw::engine {

// A failed statement, by the SQLSTATE the server gave ("" none): a unique
// index refusing a row 5; a serialization failure or a deadlock 84; a lock
// not available 85; a cancelled statement 95 when the engine's interrupt
// check cancelled it (`cancelled`), else 97 (the server's statement_timeout
// or another session's cancel); a read-only transaction or no privilege 46;
// a full disk 18; a bad name 11; no such schema 35; a missing table, column
// or type 30; a connection failure or the operator's end of the session 91;
// anything else 2.
Status FromServerStatement(std::string_view sqlstate, bool cancelled);

// Whether the server ends the session after a failure of `sqlstate`
// (connection exceptions, operator intervention), whether or not libpq has
// seen the end yet.
bool EndsSession(std::string_view sqlstate);

// A create that failed with the statement's status `statement` (as
// FromServerStatement answers it) and `sqlstate`: a table of the name there
// already 25; a lost server, an interrupt, no privilege, a full disk, a bad
// name, no such schema as the statement; a wait for a lock that ran out 85
// (another client's create is under way); anything else 25. A create that
// found another client's create under way (`waited` for it) answers 85 where
// the name is taken: that client made the table.
Status FromServerCreate(Status statement, std::string_view sqlstate, bool waited = false);

// The lock check of a remove: no catalog in the schema (a missing table)
// is no record file, 12; anything else as the statement.
Status FromServerRemoveCheck(Status statement, std::string_view sqlstate);

// What a failed catalog read at open means.
struct OpenCheckFailure {
  Status status;
  bool noCatalog;  // the schema has no catalog yet: a table of the name, if any, is not a record file
};
// The catalog read at open: a lost server, an interrupt or a bad name as the
// statement; no such schema 12; no catalog (a missing table) asks whether a
// table of the name is there; anything else as the statement.
OpenCheckFailure FromServerOpenCheck(Status statement, std::string_view sqlstate);

}  // namespace qw::engine
