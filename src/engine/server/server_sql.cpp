#include "engine/server/server_sql.h"

namespace qw::engine {
namespace {

// Appending (rather than "$" + ...) spares GCC 12's false -Wrestrict at -O3.
std::string Param(int n) {
  std::string out = "$";
  out += std::to_string(n);
  return out;
}

// What makes an insert give no row instead of failing on a taken value.
// Only the unique keys' indexes can refuse a row (the id is the table's own
// identity): with none, nothing can, and the insert stays plain; with one,
// naming it spares the speculative insertion's probe of the id's index
// (about 2 us of the statement's 18 on the server in the bench); with more,
// all of them. (In a table stripped of that key's unique index, the server
// refuses the named form at the first insert inside a transaction, 2.)
std::string KeepingClause(const Layout& layout) {
  std::string unique;
  int count = 0;
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (layout.keys[k].duplicates()) continue;
    unique = ServerKeyColumn(k);
    ++count;
  }
  if (count == 0) return "";
  if (count == 1) return " ON CONFLICT (" + unique + ") DO NOTHING";
  return " ON CONFLICT DO NOTHING";
}

}  // namespace

int StatementIndex(ServerSql which, int key) {
  const int w = static_cast<int>(which);
  if (w < kServerFileStatements) return w;
  return kServerFileStatements + key * kServerKeyStatements + (w - kServerFileStatements);
}

int StatementCount(const Layout& layout) {
  return kServerFileStatements +
         kServerKeyStatements * static_cast<int>(layout.keys.size());
}

std::string ServerKeyColumn(std::size_t k) {
  std::string out = "k";
  out += std::to_string(k);
  return out;
}

std::string Qualified(const std::string& schema, const std::string& table) {
  return schema + "." + table;
}

std::string ServerOperator(const char* op) {
  std::string out = " OPERATOR(pg_catalog.";
  out += op;
  out += ") ";
  return out;
}

std::string BoundedText(const std::string& column, int length) {
  return "pg_catalog.substr(" + column + ", 1, " + std::to_string(length + 1) + ")";
}

std::string ServerStatementText(const std::string& table, const Layout& layout,
                                ServerSql which, int key) {
  const std::size_t keys = layout.keys.size();
  // Every read gives the row's key columns beside its record, for the
  // engine to hold them against the keys in the record's bytes; each at most
  // one byte past its length, so that a planted long value is refused
  // without crossing the network.
  std::string read = "SELECT id, " + BoundedText("data", layout.recordLength);
  for (std::size_t k = 0; k < keys; ++k) read += ", " + BoundedText(ServerKeyColumn(k), layout.keys[k].length());
  const std::string select = read + " FROM " + table;
  const std::string column = ServerKeyColumn(static_cast<std::size_t>(key));
  // A unique key orders alone; equal values of a key with duplicates by id.
  // (ORDER BY takes the type's default ordering, not the search path's.)
  const bool duplicates =
      which >= ServerSql::kEqual && layout.keys[static_cast<std::size_t>(key)].duplicates();
  const std::string order = duplicates ? column + ", id" : column;
  const std::string eq = ServerOperator("=");
  switch (which) {
    case ServerSql::kInsert:
    case ServerSql::kInsertKeeping: {
      std::string sql = "INSERT INTO " + table + " (data";
      std::string values = Param(1);
      for (std::size_t k = 0; k < keys; ++k) {
        sql += ", " + ServerKeyColumn(k);
        values += ", " + Param(static_cast<int>(k) + 2);
      }
      // A failed statement would undo the whole server transaction: inside
      // one a taken value gives no row instead. Outside, the plain insert is
      // cheaper (no speculative insertion) and its failure undoes nothing.
      return sql + ") VALUES (" + values + ")" +
             (which == ServerSql::kInsertKeeping ? KeepingClause(layout) : "") +
             " RETURNING id";
    }
    case ServerSql::kUpdate: {
      // One statement: the update when the row is there as read and no other
      // row has a new unique value, and what stopped it otherwise.
      const std::string id = Param(static_cast<int>(keys) + 2);
      const std::string old = Param(static_cast<int>(keys) + 3);
      std::string taken;
      for (std::size_t k = 0; k < keys; ++k) {
        if (layout.keys[k].duplicates()) continue;
        if (!taken.empty()) taken += " OR ";
        taken += "EXISTS (SELECT 1 FROM " + table + " WHERE " + ServerKeyColumn(k) + eq +
                 Param(static_cast<int>(k) + 2) + " AND id" + ServerOperator("<>") + id + ")";
      }
      if (taken.empty()) taken = "false";
      std::string set = "data = " + Param(1);
      for (std::size_t k = 0; k < keys; ++k) {
        set += ", " + ServerKeyColumn(k) + " = " + Param(static_cast<int>(k) + 2);
      }
      // What stopped it is looked for only when nothing was updated (a CASE
      // runs its branch's subqueries only when the branch is taken): an
      // update that succeeds probes each unique key's index and the row once,
      // not twice.
      const std::string same = " WHERE id" + eq + id + " AND data" + eq + old;
      const std::string updated = "n.n" + eq + "1";
      return "WITH changed AS (UPDATE " + table + " SET " + set + same + " AND NOT (" + taken +
             ") RETURNING 1), n AS (SELECT pg_catalog.count(*) AS n FROM changed) SELECT n.n, "
             "CASE WHEN " + updated + " THEN false ELSE " + taken + " END, CASE WHEN " +
             updated + " THEN true ELSE EXISTS (SELECT 1 FROM " + table + same + ") END FROM n";
    }
    case ServerSql::kDelete:
      return "DELETE FROM " + table + " WHERE id" + eq + "$1 AND data" + eq + "$2";
    case ServerSql::kEqual:
      return select + " WHERE " + column + eq + "$1" +
             (duplicates ? " ORDER BY id" : "") + " LIMIT 1";
    case ServerSql::kGreater:
      return select + " WHERE " + column + ServerOperator(">") + "$1 ORDER BY " + order +
             " LIMIT 1";
    case ServerSql::kGreaterOrEqual:
      return select + " WHERE " + column + ServerOperator(">=") + "$1 ORDER BY " + order +
             " LIMIT 1";
    case ServerSql::kLast:
      return select + " ORDER BY " + column + " DESC" + (duplicates ? ", id DESC" : "") +
             " LIMIT 1";
    case ServerSql::kNext:
    case ServerSql::kNextRows: {
      // Among equal values the later insertion, then the next greater value.
      const bool rows = which == ServerSql::kNextRows;
      const std::string limit = rows ? (duplicates ? "$3" : "$2") : "1";
      if (!duplicates) {
        return select + " WHERE " + column + ServerOperator(">") + "$1 ORDER BY " + order +
               " LIMIT " + limit;
      }
      return select + " WHERE (" + column + ", id)" + ServerOperator(">") + "($1, $2) ORDER BY " +
             order + " LIMIT " + limit;
    }
  }
  return {};
}

namespace {

constexpr char kBytea[] = "pg_catalog.bytea";
constexpr char kInt8[] = "pg_catalog.int8";

// The parameter types of a statement, for PREPARE.
std::string Types(const Layout& layout, ServerSql which, int key) {
  const std::size_t keys = layout.keys.size();
  switch (which) {
    case ServerSql::kInsert:
    case ServerSql::kInsertKeeping:
    case ServerSql::kUpdate: {
      std::string types = kBytea;
      for (std::size_t k = 0; k < keys; ++k) types += std::string(", ") + kBytea;
      return which == ServerSql::kUpdate ? types + ", " + kInt8 + ", " + kBytea : types;
    }
    case ServerSql::kDelete:
      return std::string(kInt8) + ", " + kBytea;
    case ServerSql::kLast:
      return "";
    case ServerSql::kNext:
      return layout.keys[static_cast<std::size_t>(key)].duplicates()
                 ? std::string(kBytea) + ", " + kInt8
                 : std::string(kBytea);
    case ServerSql::kNextRows:
      return Types(layout, ServerSql::kNext, key) + ", " + kInt8;
    default:
      return kBytea;
  }
}

}  // namespace

std::string PrepareAll(const std::string& table, const Layout& layout,
                       const std::string& prefix) {
  std::string sql;
  auto add = [&](ServerSql which, int key) {
    const std::string types = Types(layout, which, key);
    sql += "PREPARE " + prefix + std::to_string(StatementIndex(which, key)) +
           (types.empty() ? "" : " (" + types + ")") + " AS " +
           ServerStatementText(table, layout, which, key) + ";\n";
  };
  add(ServerSql::kInsert, 0);
  add(ServerSql::kInsertKeeping, 0);
  add(ServerSql::kUpdate, 0);
  add(ServerSql::kDelete, 0);
  for (int k = 0; k < static_cast<int>(layout.keys.size()); ++k) {
    for (ServerSql which : {ServerSql::kEqual, ServerSql::kGreater,
                            ServerSql::kGreaterOrEqual, ServerSql::kLast,
                            ServerSql::kNext, ServerSql::kNextRows}) {
      add(which, k);
    }
  }
  return sql;
}

namespace {

// The bytes at `position` (from 1) for `length` of the record.
std::string Bytes(int position, int length) {
  return "pg_catalog.substr(data, " + std::to_string(position) + ", " + std::to_string(length) + ")";
}

// The encoded value of `key`, in SQL, as AppendEncodedKey makes it: a string
// as it stands, an integer's bytes reversed (big-endian), a signed one's
// sign bit flipped.
std::string EncodedKeyText(const Key& key) {
  const std::string cat = ServerOperator("||");
  std::string out;
  for (const Segment& seg : key.segments) {
    if (!out.empty()) out += cat;
    const int at = seg.position;
    const int length = seg.length;
    if (Kind(seg) == kString) {
      out += Bytes(at, length);
      continue;
    }
    for (int i = length - 1; i >= 0; --i) {
      if (i != length - 1) out += cat;
      if (i == length - 1 && Kind(seg) == kSignedInteger) {
        out += "pg_catalog.set_byte(" + Bytes(at + i, 1) + ", 0, pg_catalog.get_byte(data, " +
               std::to_string(at + i - 1) + ")" + ServerOperator("#") + "128)";
      } else {
        out += Bytes(at + i, 1);
      }
    }
  }
  return out;
}

}  // namespace

std::string KeyColumnsAgreeText(const std::string& table, std::uint32_t relation,
                                const Layout& layout, long long mostBytes) {
  std::string differs;
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!differs.empty()) differs += " OR ";
    differs += ServerKeyColumn(k) + ServerOperator("<>") + "(" + EncodedKeyText(layout.keys[k]) + ")";
  }
  if (differs.empty()) return "SELECT NULL::pg_catalog.int8";
  // The size is asked once, outside the scan (the function is volatile: in
  // its WHERE it would run for every row), and the CASE scans only when it
  // is small enough.
  return "SELECT CASE WHEN pg_catalog.pg_relation_size(" + std::to_string(relation) +
         "::pg_catalog.oid)" + ServerOperator("<=") + std::to_string(mostBytes) +
         "::pg_catalog.int8 THEN (SELECT id FROM " + table + " WHERE pg_catalog.length(data)" +
         ServerOperator("=") + std::to_string(layout.recordLength) + " AND (" + differs +
         ") ORDER BY id LIMIT 1) END";
}

std::string DeallocateAll(const Layout& layout, const std::string& prefix) {
  std::string sql;
  for (int i = 0; i < StatementCount(layout); ++i) {
    sql += "DEALLOCATE " + prefix + std::to_string(i) + ";";
  }
  return sql;
}

std::string CatalogTableText(const std::string& catalog) {
  return "CREATE TABLE IF NOT EXISTS " + catalog +
         " (name pg_catalog.text PRIMARY KEY, relation pg_catalog.oid NOT NULL, "
         "format pg_catalog.int4 NOT NULL, layout pg_catalog.bytea NOT NULL)";
}

std::string RecordTableText(const std::string& table, const Layout& layout) {
  std::string sql = "CREATE TABLE " + table +
                    " (id pg_catalog.int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                    "data pg_catalog.bytea NOT NULL";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += ", " + ServerKeyColumn(k) + " pg_catalog.bytea NOT NULL";
  }
  sql += ");\n";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const bool duplicates = layout.keys[k].duplicates();
    sql += std::string(duplicates ? "CREATE INDEX ON " : "CREATE UNIQUE INDEX ON ") +
           table + " (" + ServerKeyColumn(k) + (duplicates ? ", id" : "") + ");\n";
  }
  return sql;
}

}  // namespace qw::engine
