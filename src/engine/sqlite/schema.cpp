/*
 * Builds the SQL text of a record file's schema from its layout, and recognises the engine's marks
 * in a database header. Creation statements and expected schema rows come from the same builders,
 * so they agree. SQLite keeps CREATE TABLE and CREATE INDEX text much as it was given, and the
 * check at open compares it exactly: changing even a space here makes existing files fail. The
 * identity's view is matched by pattern instead, since its digits differ between files.
 */
#include "engine/sqlite/schema.h"

#include <algorithm>
#include <cstring>

namespace qw::engine {
namespace {

// Each byte is widened before its shift: as a plain int, a byte from 0x80 up would overflow when
// shifted by 24.
std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

const char kFileTable[] =
    "CREATE TABLE qw_file(record_length INTEGER NOT NULL, "
    "page_size INTEGER NOT NULL, key_count INTEGER NOT NULL)";
const char kSegmentTable[] =
    "CREATE TABLE qw_segment(key INTEGER NOT NULL, segment INTEGER NOT NULL, "
    "position INTEGER NOT NULL, length INTEGER NOT NULL, "
    "flags INTEGER NOT NULL, type INTEGER NOT NULL)";

// Ends inside an open blob literal; IdentityStatement adds the digits and the closing quote.
const char kIdentityPrefix[] = "CREATE VIEW qw_identity(id) AS SELECT x'";

std::string RecordTable(const Layout& layout) {
  std::string sql = "CREATE TABLE rec(id INTEGER PRIMARY KEY, data BLOB NOT NULL";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += ", " + KeyColumn(k) + " BLOB NOT NULL";
  }
  return sql + ")";
}

std::string IndexName(std::size_t k) { return "rec_" + KeyColumn(k); }

std::string IndexStatement(const Layout& layout, std::size_t k) {
  return std::string(layout.keys[k].duplicates() ? "CREATE INDEX "
                                                 : "CREATE UNIQUE INDEX ") +
         IndexName(k) + " ON rec(" + KeyColumn(k) + ")";
}

}  // namespace

bool HeaderIsOurs(const unsigned char* header, std::size_t size) {
  static const char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (size < kHeaderSize) return false;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  // Write and read versions 1: a rollback journal, never a write-ahead log.
  if (header[18] != 1 || header[19] != 1) return false;
  // Offset 60 is SQLite's user version, 68 its application id. A database that never set a version
  // has 0 and is refused.
  const std::uint32_t version = BigEndian32(header + 60);
  return version >= kOldestFormatVersion && version <= kFormatVersion &&
         BigEndian32(header + 68) == kApplicationId;
}

std::uint32_t FormatVersion(const unsigned char* header) {
  return BigEndian32(header + 60);
}

std::string IdentityStatement(const std::string& identity) {
  static const char kDigits[] = "0123456789abcdef";
  std::string sql = kIdentityPrefix;
  // Unsigned, so that bytes from 0x80 up index kDigits correctly: 0xA7 gives "a7".
  for (unsigned char c : identity) {
    sql += kDigits[c >> 4];
    sql += kDigits[c & 15];
  }
  return sql + "'";
}

bool IsIdentityRow(const SchemaRow& row) {
  // Without the terminating NUL. The full text is 40 + 2 * 16 + 1 = 73 characters.
  const std::size_t prefix = sizeof kIdentityPrefix - 1;
  if (row.type != "view" || row.name != "qw_identity" ||
      row.table != "qw_identity" || row.sql.size() != prefix + 2 * kIdentitySize + 1 ||
      row.sql.compare(0, prefix, kIdentityPrefix) != 0 || row.sql.back() != '\'') {
    return false;
  }
  // Stops before the closing quote. Upper-case digits are refused, as IdentityStatement writes
  // none.
  for (std::size_t i = prefix; i + 1 < row.sql.size(); ++i) {
    const char c = row.sql[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string KeyColumn(std::size_t k) { return "k" + std::to_string(k); }

std::vector<std::string> SchemaStatements(const Layout& layout) {
  std::vector<std::string> out = {kFileTable, kSegmentTable,
                                  RecordTable(layout)};
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    out.push_back(IndexStatement(layout, k));
  }
  return out;
}

std::vector<SchemaRow> ExpectedSchema(const Layout& layout) {
  std::vector<SchemaRow> rows = {
      {"table", "qw_file", "qw_file", kFileTable},
      {"table", "qw_segment", "qw_segment", kSegmentTable},
      {"table", "rec", "rec", RecordTable(layout)},
  };
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    rows.push_back({"index", IndexName(k), "rec", IndexStatement(layout, k)});
  }
  // Matches the byte order of ORDER BY name in the check: "rec_k10" sorts before "rec_k2", so key
  // order would fail from eleven keys on.
  std::sort(rows.begin(), rows.end(),
            [](const SchemaRow& a, const SchemaRow& b) { return a.name < b.name; });
  return rows;
}

}  // namespace qw::engine
