// The SQL text of the server engine: the catalog, a record file's table and
// indexes, and the statements prepared for each open file. Names reach the
// text only already quoted; values are always parameters ($1, $2, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout.h"

namespace qw::engine {

// What a session sets once its current schema is read: from then on no
// operator, function or type is looked up in the schema (anyone who may
// create there could plant one; the engine's tables are always named with
// their schema), and no row-level policy runs (a read one would filter
// fails instead).
inline constexpr char kSessionSettings[] =
    "SET search_path = pg_catalog, pg_temp; SET row_security = off";

// The statements prepared for an open file; those from kEqual on exist once
// per key.
enum class ServerSql {
  kInsert,  // record, keys -> id; fails when a unique key is taken
  kInsertKeeping,  // the same, but no row instead of failing (in transactions)
  kUpdate,  // record, keys, id, old record -> updated, taken, present
  kDelete,  // id, old record
  // The reads give id, data and every key column (k0, k1, ...).
  kEqual,   // encoded value -> id, data, keys
  kGreater,
  kGreaterOrEqual,
  kLast,    // (none)
  kNext,    // encoded value, id -> id, data, keys
  // The same for as many rows as the last parameter says: encoded value,
  // id, count -> id, data, keys
  kNextRows,
};
inline constexpr int kServerFileStatements = 4;
inline constexpr int kServerKeyStatements = 6;

// The position of statement `which` of key `key` in a file's list.
int StatementIndex(ServerSql which, int key);
// How many statements a file of `layout` has.
int StatementCount(const Layout& layout);

// "k0", "k1", ...
std::string ServerKeyColumn(std::size_t k);

// `schema` and `table` quoted, joined with a dot.
std::string Qualified(const std::string& schema, const std::string& table);

// Every operator the engine's SQL names is pg_catalog's, " OPERATOR(pg_catalog.=) "
// for "=": the session's search path never chooses one, nor a function or
// a type (those are named pg_catalog.NAME).
std::string ServerOperator(const char* op);

// At most the first `length` + 1 bytes of `column` (SQL text): what a read
// selects of a record or of a key's column, so that a row planted longer
// than its file's records is refused (as of the wrong length, by the byte
// more) without the rest of it leaving the server. (The server reads and
// decompresses only the start of a long value for it. A CASE on its
// octet_length, sending none of it, cost 0.3 us more a Get in the bench.)
std::string BoundedText(const std::string& column, int length);

// The SQL of statement `which` of key `key` on `table` (qualified).
std::string ServerStatementText(const std::string& table, const Layout& layout,
                                ServerSql which, int key);

// PREPARE statements of every statement of a file, named prefix + index.
std::string PrepareAll(const std::string& table, const Layout& layout,
                       const std::string& prefix);
// The largest table whose rows the open reads whole, to hold every key
// column against its record (as the files' engine bounds its whole check).
inline constexpr long long kServerWholeCheckBytes = 24ll << 20;

// A query of one value: the lowest id of a row of `table` (qualified, of OID
// `relation`) whose key column holds another value than the key the
// record's bytes give it (the engine's encoding, worked out on the server),
// or NULL when there is none or the table is larger than `mostBytes`: the
// check reads every row, so larger tables are left to the reads, which hold
// the key columns each time.
std::string KeyColumnsAgreeText(const std::string& table, std::uint32_t relation,
                                const Layout& layout, long long mostBytes);

// DEALLOCATE of the same.
std::string DeallocateAll(const Layout& layout, const std::string& prefix);

// The catalog's CREATE TABLE IF NOT EXISTS (qualified name).
std::string CatalogTableText(const std::string& catalog);

// The DDL of a record file's table and indexes, one text.
std::string RecordTableText(const std::string& table, const Layout& layout);

}  // namespace qw::engine
