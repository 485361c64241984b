/*
 * Turns a server SQLSTATE into a status in two steps. The general translation answers for a failed
 * statement, and the create, remove and open translations then take that status together with the
 * same SQLSTATE and change it where the call gives the code another meaning. A lost session or an
 * interrupt passes through that second step unchanged. The functions keep no state, so their
 * answers depend on the arguments alone.
 */
#include "engine/server/server_status.h"

namespace qw::engine {
namespace {

struct Translation {
  std::string_view sqlstate;
  Status status;
};

// The status `table` gives `sqlstate`, or `otherwise`.
template <std::size_t N>
Status Translated(const Translation (&table)[N], std::string_view sqlstate, Status otherwise) {
  for (const Translation& t : table) {
    if (t.sqlstate == sqlstate) return t.status;
  }
  return otherwise;
}

constexpr std::string_view kQueryCanceled = "57014";
constexpr std::string_view kUndefinedTable = "42P01";
constexpr std::string_view kInvalidSchemaName = "3F000";
constexpr std::string_view kDuplicateTable = "42P07";
constexpr std::string_view kLockNotAvailable = "55P03";

constexpr Translation kStatement[] = {
    {"23505", status::kDuplicateKey},       // unique_violation
    {"40001", status::kRecordInUse},        // serialization_failure
    {"40P01", status::kRecordInUse},        // deadlock_detected
    {kLockNotAvailable, status::kFileInUse},
    {kQueryCanceled, status::kStatementTimeout},
    {"25006", status::kAccessDenied},       // read_only_sql_transaction
    {"42501", status::kAccessDenied},       // insufficient_privilege
    {"53100", status::kDiskFull},           // disk_full
    {"22021", status::kBadFileName},        // character_not_in_repertoire
    {"42602", status::kBadFileName},        // invalid_name
    {"42622", status::kBadFileName},        // name_too_long
    {kInvalidSchemaName, status::kDirectoryError},
    {kUndefinedTable, status::kNotRecordFile},
    {"42703", status::kNotRecordFile},      // undefined_column
    {"42804", status::kNotRecordFile},      // datatype_mismatch
};

// The statuses a failed create keeps; every other one is a create error.
constexpr Status kCreateKeeps[] = {status::kServerError, status::kInterrupted,  status::kAccessDenied,
                                   status::kDiskFull,    status::kBadFileName, status::kDirectoryError};

// A taken name has no row in the general table, so it arrives here as kIoError.
constexpr Translation kCreate[] = {
    {kDuplicateTable, status::kCreateIoError},
};

constexpr Translation kRemoveCheck[] = {
    {kUndefinedTable, status::kFileNotFound},  // no catalog
};

constexpr Translation kOpenCheck[] = {
    {kInvalidSchemaName, status::kFileNotFound},
};

// Tested before the SQLSTATE in each second step, so that no table can hide a lost session or an
// interrupt.
bool Lost(Status statement) {
  return statement == status::kServerError || statement == status::kInterrupted;
}

}  // namespace

Status FromServerStatement(std::string_view sqlstate, bool cancelled) {
  // Only 57014 depends on `cancelled`; without it the code falls through to the table and becomes
  // a statement timeout.
  if (sqlstate == kQueryCanceled && cancelled) return status::kInterrupted;
  if (EndsSession(sqlstate)) return status::kServerError;
  return Translated(kStatement, sqlstate, status::kIoError);
}

bool EndsSession(std::string_view sqlstate) {
  // The prefix is "57P", not "57": 57014 cancels one statement and leaves the session usable.
  return sqlstate.starts_with("08") || sqlstate.starts_with("57P");
}

Status FromServerCreate(Status statement, std::string_view sqlstate, bool waited) {
  if (Lost(statement)) return statement;
  // Must come before the loop below: kFileInUse is not among the kept statuses and would end as a
  // create error.
  if (sqlstate == kLockNotAvailable || (waited && sqlstate == kDuplicateTable)) return status::kFileInUse;
  const Status st = Translated(kCreate, sqlstate, statement);
  // For example, 23505 arrives as kDuplicateKey, is not kept and becomes kCreateIoError, while
  // 53100 stays kDiskFull.
  for (const Status kept : kCreateKeeps) {
    if (st == kept) return st;
  }
  return status::kCreateIoError;
}

Status FromServerRemoveCheck(Status statement, std::string_view sqlstate) {
  if (Lost(statement)) return statement;
  return Translated(kRemoveCheck, sqlstate, statement);
}

OpenCheckFailure FromServerOpenCheck(Status statement, std::string_view sqlstate) {
  if (Lost(statement) || statement == status::kBadFileName) return {statement, false};
  // Caught before the general answer, kNotRecordFile, is returned, since the caller has yet to
  // look for a table of the name.
  if (sqlstate == kUndefinedTable) return {status::kFileNotFound, true};
  return {Translated(kOpenCheck, sqlstate, statement), false};
}

}  // namespace qw::engine
