// How a record file sits in its SQLite database: the marks in the database
// header that tell the engine's files from any other file, and the tables and
// indexes that hold the layout and the records.
//
//   qw_file(record_length, page_size, key_count)   one row
//   qw_segment(key, segment, position, length, flags, type)
//   rec(id INTEGER PRIMARY KEY, data, k0, k1, ...)  one row per record
//   qw_identity(id)   a view of one 16-byte random value (format 2 on)
//
// `data` holds the record as it was written; column kN holds key N's encoded
// value, with a unique index on it for a key without duplicates and a plain
// one otherwise. A plain index orders equal values by id, and ids only grow,
// so equal values keep their insertion order.
//
// An id is never given twice in a file: a position keeps the id of a deleted
// record, and a later record under it would sort before that position. A
// new record's id is one more than the highest of rec's ids and the file's
// id mark. The mark is the highest rowid of qw_segment less its number of
// rows: 0 in a file as made (its rows are 1 up); a delete of the record of
// the highest id raises it to that id. Readers never look at those rowids,
// so files with a mark open wherever files without one do, and code that
// knows no mark gives ids from rec's alone.
//
// The rowid of qw_file's row is the stamp of the write that made the file
// as it is (see hot_journal.h); readers never look at it, so files stamped
// so open wherever files without a stamp do.
//
// The identity is made when a file is created and never changes. Its view
// sits in the schema on page 1, so every page-1 image in a journal carries
// it too: a journal of another file does not pass for this one's. Files of
// format 1 (before the identity) still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout.h"

namespace qw::engine {

// The database header's application id and user version of a record file.
inline constexpr std::uint32_t kApplicationId = 0x5157524D;  // "QWRM"
// The format new files are made in, and the oldest that still opens.
inline constexpr std::uint32_t kFormatVersion = 2;
inline constexpr std::uint32_t kOldestFormatVersion = 1;
// Bytes of a file's identity.
inline constexpr std::size_t kIdentitySize = 16;

// Bytes of the database header that HeaderIsOurs reads.
inline constexpr std::size_t kHeaderSize = 100;

// True when the first `size` bytes of a file are the header of a record file
// kept in a rollback journal: the SQLite magic, the engine's application id
// and a format version from kOldestFormatVersion to kFormatVersion, and no
// write-ahead log. These bytes never change once a file is created, so a
// file caught in the middle of a commit still shows them.
bool HeaderIsOurs(const unsigned char* header, std::size_t size);

// The format version in a header that HeaderIsOurs accepted.
std::uint32_t FormatVersion(const unsigned char* header);

// The CREATE statements of a record file with `layout`, in creation order,
// without a schema name.
std::vector<std::string> SchemaStatements(const Layout& layout);

// One row of sqlite_schema as a record file of `layout` must have it.
struct SchemaRow {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;

  bool operator==(const SchemaRow&) const = default;
};

// The rows of sqlite_schema of a record file with `layout`, ordered by name,
// without the identity's view.
std::vector<SchemaRow> ExpectedSchema(const Layout& layout);

// The CREATE statement of the identity's view for `identity`
// (kIdentitySize bytes).
std::string IdentityStatement(const std::string& identity);
// True when `row` is the identity's view of some identity.
bool IsIdentityRow(const SchemaRow& row);

// The column of key `k` in table rec: "k0", "k1", ...
std::string KeyColumn(std::size_t k);

}  // namespace qw::engine
