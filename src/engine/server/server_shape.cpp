/*
 * Builds the SQL that makes the server describe a relation as one text, builds here the text a
 * table of the engine's making would give, and words the difference between the two. Both sides
 * meet only as strings, so ShapeText and the helpers behind ExpectedRecordShape and
 * ExpectedCatalogShape must agree to the last blank, and a change to the tables' CREATE statements
 * has to be followed in the expected shapes. ShapeFinding cuts both texts back into sections to
 * name a difference, while GuardText turns conditions into a statement that fails. Nothing here
 * talks to the server or keeps state.
 */
#include "engine/server/server_shape.h"

#include <algorithm>

#include "engine/server/server_sql.h"

namespace qw::engine {
namespace {

// Built-in objects by their fixed OIDs: the same in every server.
constexpr char kBytea[] = "17";
// Kept as strings because they are joined into shapes, where the server prints an OID as plain
// digits.
constexpr char kInt8[] = "20";
constexpr char kInt4[] = "23";
constexpr char kText[] = "25";
constexpr char kOid[] = "26";
constexpr char kDefaultCollation[] = "100";
constexpr char kDatabaseOwnerRole[] = "6171";  // pg_database_owner

// The result carries a blank on each side, so operands are joined to it directly. PostgreSQL gives
// every OPERATOR() form the same precedence, whatever the operator, so an expression mixing two of
// them needs parentheses.
std::string Op(const char* op) { return ServerOperator(op); }

std::string Oid(std::uint32_t oid) { return std::to_string(oid) + "::pg_catalog.oid"; }

// The sections of a shape, in their order, joined by ';'; the last two
// name roles and may hold anything.
enum Section { kKind, kColumns, kIndexes, kConstraints, kCode, kOwner, kGrants, kSections };

// A role by OID as a REVOKE names it: PUBLIC for 0.
std::string GranteeText(const std::string& grantee) {
  // PUBLIC is a keyword and must stay unquoted, while a role's name needs quote_ident. That is why
  // the callers' format() takes this text with %s and quotes nothing itself.
  return "CASE WHEN " + grantee + Op("=") + "0::pg_catalog.oid THEN 'PUBLIC' ELSE "
         "pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(" + grantee + ")::pg_catalog.text) END";
}

// A column as the shape gives it: name, type, modifier, collation, not
// null, default, identity, generated.
std::string Column(const char* name, const char* type, bool identity = false) {
  // Compared as std::string, since == on two char pointers would compare addresses.
  const bool text = std::string(type) == kText;
  // The identity and generated fields are empty strings when unset, and concat_ws skips only
  // NULLs, so their separators remain. "id" as an identity gives "id 20 -1 0 t f a " with one
  // trailing blank, and "data" gives "data 17 -1 0 t f  " with two.
  return std::string(name) + " " + type + " -1 " + (text ? kDefaultCollation : "0") + " t f " +
         (identity ? "a" : "") + " ";
}

// An index as the shape gives it: unique, primary, plain, btree, then each
// column with its operator class, collation and options.
std::string Index(bool unique, bool primary, const std::vector<std::string>& columns) {
  // The third flag stands for an index with neither expressions nor a predicate, and 403 is
  // btree's OID. The primary key on id comes out as "t t t 403 id:int8_ops:0:0".
  std::string out = std::string(unique ? "t" : "f") + " " + (primary ? "t" : "f") + " t 403 ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ' ';
    out += columns[i];
  }
  return out;
}

// The server's side leaves the operator class NULL when it is not the type's default from
// pg_catalog. concat_ws then drops that field, "k0:0:0" instead of "k0:bytea_ops:0:0", and the
// texts cannot match.
std::string IndexColumn(const std::string& name, const char* opclass, const char* collation = "0") {
  return name + ":" + opclass + ":" + collation + ":0";
}

// Sorted as the server sorts them (COLLATE "C": by bytes), joined by ','.
std::string Sorted(std::vector<std::string> items) {
  // std::string compares chars as unsigned bytes, which is the order of COLLATE "C". Another order
  // on either side would make equal sets of indexes look different.
  std::sort(items.begin(), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

std::string Joined(const std::vector<std::string>& sections) {
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += ';';
    out += sections[i];
  }
  return out;
}

std::vector<std::string> Split(const std::string& shape) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Stops after six cuts, so the last section takes the whole rest: the grants are themselves
  // joined by "; " and must not be split further.
  while (out.size() + 1 < kSections) {
    const std::size_t semicolon = shape.find(';', at);
    if (semicolon == std::string::npos) break;
    out.push_back(shape.substr(at, semicolon - at));
    at = semicolon + 1;
  }
  out.push_back(shape.substr(at));
  // A text with fewer sections is padded with empty ones, so indexing by Section stays in range.
  out.resize(kSections);
  return out;
}

}  // namespace

std::string TrustedOwnerText(std::uint32_t schema) {
  // The comparison with a table's owner needs the role that really creates tables, and
  // pg_database_owner only stands in for the database's owner. The subquery gives NULL when no
  // schema has this OID.
  const std::string eq = Op("=");
  return "(SELECT CASE WHEN n.nspowner" + eq + kDatabaseOwnerRole + "::pg_catalog.oid THEN "
         "(SELECT d.datdba FROM pg_catalog.pg_database d WHERE d.datname" + eq +
         "pg_catalog.current_database()) ELSE n.nspowner END FROM pg_catalog.pg_namespace n "
         "WHERE n.oid" + eq + Oid(schema) + ")";
}

std::string SchemaGrantsText(std::uint32_t schema) {
  const std::string eq = Op("=");
  const std::string ne = Op("<>");
  // Both the schema's recorded owner and the trusted owner are left out; they differ when
  // pg_database_owner owns the schema. A NULL nspacl, meaning default privileges, explodes to no
  // rows, and string_agg over no rows is NULL. Ordering by grantee puts PUBLIC, OID 0, first.
  return "(SELECT pg_catalog.string_agg(pg_catalog.format('REVOKE CREATE ON SCHEMA %s FROM %s', "
         "pg_catalog.quote_ident(n.nspname::pg_catalog.text), " + GranteeText("g.grantee") +
         "), '; ' ORDER BY g.grantee) FROM pg_catalog.pg_namespace n, "
         "pg_catalog.aclexplode(n.nspacl) g WHERE n.oid" + eq + Oid(schema) +
         " AND g.privilege_type" + eq + "'CREATE' AND g.grantee" + ne + "n.nspowner AND g.grantee" + ne +
         TrustedOwnerText(schema) + ")";
}

std::string ShapeText(const std::string& relation, const std::string& owner) {
  const std::string eq = Op("=");
  const std::string ne = Op("<>");
  // The pieces below are correlated subqueries on the alias k, which only the FROM of the final
  // SELECT defines.
  const std::string k = "k.oid";
  auto count = [&](const std::string& from, const std::string& where) {
    return "(SELECT pg_catalog.count(*) FROM " + from + " WHERE " + where + ")";
  };
  // string_agg over no rows is NULL, and concat_ws would drop a NULL together with its ';', moving
  // every later section one place forward. The sections not wrapped in this cannot be NULL.
  auto orEmpty = [](const std::string& text) { return "COALESCE(" + text + ", '')"; };
  const std::string kind =
      "pg_catalog.concat_ws(' ', k.relkind, k.relpersistence, k.relam, k.reloftype, k.relrowsecurity, "
      "k.relforcerowsecurity, k.relispartition)";
  // Ordered by attnum, so columns must come in the order of CREATE TABLE. The attnum test leaves
  // out system columns, whose numbers are negative.
  const std::string columns =
      "(SELECT pg_catalog.string_agg(pg_catalog.concat_ws(' ', a.attname, a.atttypid, a.atttypmod, "
      "a.attcollation, a.attnotnull, a.atthasdef, a.attidentity, a.attgenerated), ',' ORDER BY a.attnum) "
      "FROM pg_catalog.pg_attribute a WHERE a.attrelid" + eq + k + " AND a.attnum" + Op(">") +
      "0 AND NOT a.attisdropped)";
  // Each key column of an index with its operator class (named only when it
  // is its type's default and pg_catalog's), collation and options.
  const std::string indexColumns =
      "(SELECT pg_catalog.string_agg(pg_catalog.concat_ws(':', (SELECT a.attname FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid" + eq + k + " AND a.attnum" + eq + "u.attnum), (SELECT CASE WHEN o.opcnamespace" + eq +
      "11::pg_catalog.oid AND o.opcdefault THEN o.opcname END FROM pg_catalog.pg_opclass o WHERE o.oid" + eq +
      "u.class), u.coll, u.opt), ' ' ORDER BY u.n) FROM ROWS FROM (pg_catalog.unnest(i.indkey::pg_catalog.int2[]), "
      "pg_catalog.unnest(i.indclass::pg_catalog.oid[]), pg_catalog.unnest(i.indcollation::pg_catalog.oid[]), "
      "pg_catalog.unnest(i.indoption::pg_catalog.int2[])) WITH ORDINALITY u(attnum, class, coll, opt, n))";
  // (OFFSET 0 keeps each item worked out once, not again for its sort.)
  const std::string indexes =
      "(SELECT pg_catalog.string_agg(x.t, ',' ORDER BY x.t COLLATE pg_catalog.\"C\") FROM (SELECT "
      "pg_catalog.concat_ws(' ', i.indisunique, i.indisprimary, i.indexprs IS NULL AND i.indpred IS NULL, "
      "c.relam, " + indexColumns + ") AS t FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid" +
      eq + "i.indexrelid WHERE i.indrelid" + eq + k + " OFFSET 0) x)";
  // Not-null constraints (of servers that list them) are the columns' own.
  const std::string constraints =
      "(SELECT pg_catalog.string_agg(x.t, ',' ORDER BY x.t COLLATE pg_catalog.\"C\") FROM (SELECT "
      "pg_catalog.concat_ws(' ', c.contype, (SELECT pg_catalog.string_agg(a.attname::pg_catalog.text, ' ' "
      "ORDER BY u.n) FROM pg_catalog.unnest(c.conkey) WITH ORDINALITY u(attnum, n) JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid" + eq + k + " AND a.attnum" + eq + "u.attnum)) AS t FROM "
      "pg_catalog.pg_constraint c WHERE c.conrelid" + eq + k + " AND c.contype" + ne +
      "'n'::pg_catalog.\"char\" OFFSET 0) x)";
  // Four counts in the order of the names in ShapeFinding: triggers, rules, policies, and links to
  // parents and children added into one.
  const std::string code =
      "pg_catalog.concat_ws(' ', " + count("pg_catalog.pg_trigger t", "t.tgrelid" + eq + k) + ", " +
      count("pg_catalog.pg_rewrite w", "w.ev_class" + eq + k) + ", " +
      count("pg_catalog.pg_policy p", "p.polrelid" + eq + k) + ", " +
      count("pg_catalog.pg_inherits h", "h.inhrelid" + eq + k) + Op("+") +
      count("pg_catalog.pg_inherits h", "h.inhparent" + eq + k) + ")";
  // A match gives the fixed word "owner", so the expected shape need not know the role. Otherwise
  // the section is already the message that ShapeFinding returns.
  const std::string ownerSection =
      "CASE WHEN k.relowner" + eq + owner + " THEN 'owner' ELSE pg_catalog.format('it is owned by %s, not "
      "by the schema''s owner %s', pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(k.relowner)::"
      "pg_catalog.text), pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(" + owner +
      ")::pg_catalog.text)) END";
  // Grants to others of more than reading and writing rows: the table's, and
  // a column's REFERENCES.
  const std::string plain = "ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE']::pg_catalog.text[]";
  // The first half reads the table's own grants, the second those on single columns. A privilege
  // counts when it differs from all four plain ones, so TRUNCATE or TRIGGER is listed and SELECT
  // is not. An owner's grants to itself are skipped.
  const std::string grants =
      "(SELECT pg_catalog.string_agg(x.t, '; ' ORDER BY x.t COLLATE pg_catalog.\"C\") FROM ("
      "SELECT pg_catalog.format('REVOKE %s ON TABLE %s FROM %s', g.privilege_type, k.oid::pg_catalog.regclass, " +
      GranteeText("g.grantee") + ") AS t FROM pg_catalog.aclexplode(k.relacl) g WHERE g.grantee" + ne +
      "k.relowner AND g.privilege_type" + ne + "ALL (" + plain + ") UNION ALL "
      "SELECT pg_catalog.format('REVOKE %s (%s) ON TABLE %s FROM %s', g.privilege_type, "
      "pg_catalog.quote_ident(a.attname::pg_catalog.text), k.oid::pg_catalog.regclass, " +
      GranteeText("g.grantee") + ") FROM pg_catalog.pg_attribute a, pg_catalog.aclexplode(a.attacl) g "
      "WHERE a.attrelid" + eq + k + " AND g.grantee" + ne + "k.relowner AND g.privilege_type" + ne +
      "ALL (" + plain + ") OFFSET 0) x)";
  return "(SELECT pg_catalog.concat_ws(';', " + kind + ", " + orEmpty(columns) + ", " + orEmpty(indexes) +
         ", " + orEmpty(constraints) + ", " + code + ", " + ownerSection + ", " + orEmpty(grants) +
         ") FROM pg_catalog.pg_class k WHERE k.oid" + eq + relation + ")";
}

std::string ExpectedRecordShape(const Layout& layout) {
  std::string columns = Column("id", kInt8, true) + "," + Column("data", kBytea);
  // Starts with the index that PRIMARY KEY makes on id.
  std::vector<std::string> indexes = {Index(true, true, {IndexColumn("id", "int8_ops")})};
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const std::string key = ServerKeyColumn(k);
    columns += "," + Column(key.c_str(), kBytea);
    const bool duplicates = layout.keys[k].duplicates();
    std::vector<std::string> on = {IndexColumn(key, "bytea_ops")};
    // A key with duplicates is indexed with id behind it, as RecordTableText creates it. With k0
    // unique and k1 not, sorting puts k1's index ("f f") first, then k0's ("t f"), then the
    // primary key ("t t").
    if (duplicates) on.push_back(IndexColumn("id", "int8_ops"));
    indexes.push_back(Index(!duplicates, false, on));
  }
  // In the kind, 2 is the heap access method's OID. The one constraint is the primary key, because
  // a unique key is made with CREATE UNIQUE INDEX, which adds an index but no constraint.
  return Joined({"r p 2 0 f f f", columns, Sorted(indexes), "p id", "0 0 0 0", "owner", ""});
}

std::string ExpectedCatalogShape() {
  const std::string columns = Column("name", kText) + "," + Column("relation", kOid) + "," +
                              Column("format", kInt4) + "," + Column("layout", kBytea);
  // The primary key on name is the only index, and its text column carries the default collation,
  // 100, where the bytea keys have 0.
  return Joined({"r p 2 0 f f f", columns,
                 Index(true, true, {IndexColumn("name", "text_ops", kDefaultCollation)}), "p name",
                 "0 0 0 0", "owner", ""});
}

std::string ShapeFinding(const std::string& found, const std::string& expected) {
  if (found == expected) return {};
  const std::vector<std::string> is = Split(found);
  const std::vector<std::string> was = Split(expected);
  // The order of these tests decides which difference is told when there are several. Owner and
  // grants come first, as their sections already hold the detail.
  if (is[kOwner] != was[kOwner]) return is[kOwner];
  if (is[kGrants] != was[kGrants]) {
    return "another role may do more than read and write its rows: " + is[kGrants];
  }
  if (is[kKind] != was[kKind]) {
    return "it is not an ordinary table as the engine makes them (a view, a partition, an unlogged or "
           "typed table, another access method, or row-level security)";
  }
  if (is[kCode] != was[kCode]) {
    // A foreign key of another table to it gives it triggers of its own.
    const char* what[] = {"a trigger", "a rule", "a row-level policy", "a parent or child table"};
    // Walks the counts beside their names: for "0 1 0 0" the second is not "0", and the answer is
    // "it has a rule".
    std::size_t at = 0;
    for (const char* w : what) {
      const std::size_t blank = is[kCode].find(' ', at);
      if (is[kCode].substr(at, blank - at) != "0") return std::string("it has ") + w;
      // The last count has no blank after it; going on would wrap npos + 1 round to 0 and start
      // again at the first.
      if (blank == std::string::npos) break;
      at = blank + 1;
    }
  }
  if (is[kColumns] != was[kColumns]) {
    return "its columns are not the engine's (another column or type, a default, a generated column "
           "or a collation)";
  }
  if (is[kIndexes] != was[kIndexes]) {
    return "its indexes are not the engine's (an expression or partial index, another index or "
           "operator class)";
  }
  if (is[kConstraints] != was[kConstraints]) {
    return "it has a constraint the engine does not make (a CHECK, a foreign key, an exclusion)";
  }
  return "it is not as the engine made it";
}

std::string GuardText(const std::vector<std::string>& conditions) {
  std::string all;
  for (const std::string& c : conditions) {
    if (!all.empty()) all += " AND ";
    // A NULL condition counts as false, so a comparison with the shape of a relation that does not
    // exist fails the guard. The call also brackets the condition, so an OR inside it cannot mix
    // with the ANDs.
    all += "COALESCE(" + c + ", false)";
  }
  // With no conditions the statement succeeds.
  if (all.empty()) all = "true";
  // Not folded when the statement is planned: the condition reads tables.
  return "SELECT 1" + Op("/") + "(CASE WHEN " + all + " THEN 1 ELSE 0 END)";
}

}  // namespace qw::engine
