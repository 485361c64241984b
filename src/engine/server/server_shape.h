// The shape of the engine's schema, catalog and tables as the server's own
// catalogs (pg_catalog) tell it: what the engine checks before any statement
// reads or writes one of them, so that none of them can run code of anyone
// but the schema's owner. Every text here reads pg_catalog alone and names
// pg_catalog's operators, functions and types; values reach it only as SQL
// literals already quoted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout.h"

namespace qw::engine {

// SQL of one value: the role the schema of OID `schema` trusts, its owner
// (for a schema owned by pg_database_owner, as a new database's public
// schema is, the database's owner, who makes and owns what is in it).
std::string TrustedOwnerText(std::uint32_t schema);

// SQL of one text: the REVOKE statements that would leave only the owner of
// the schema of OID `schema` free to create in it, joined by "; "; NULL when
// none is needed.
std::string SchemaGrantsText(std::uint32_t schema);

// SQL of one text: the shape of the relation of OID `relation` (SQL of an
// oid), NULL when there is none. It is ExpectedRecordShape's or
// ExpectedCatalogShape's text exactly when the relation is a table of the
// engine's making: an ordinary, logged heap table owned by `owner` (SQL of
// an oid), of exactly the expected columns (built-in types, no default,
// generated column or other collation), indexes (btree on plain columns with
// the types' own operator classes, no expression or predicate) and
// constraints; no trigger (a foreign key of another table to it makes some),
// rule, policy, row security, parent, child, partition or foreign key of its
// own; and no grant to another role of more than SELECT, INSERT, UPDATE and
// DELETE. Every catalog it reads is read through an index on the relation,
// so its cost does not grow with the database.
std::string ShapeText(const std::string& relation, const std::string& owner);

// The shape of a record file's table of `layout`, as ShapeText renders it.
std::string ExpectedRecordShape(const Layout& layout);
// The same of the catalog.
std::string ExpectedCatalogShape();

// What differs between a relation's shape as found and as expected, for a
// message ("it has a trigger", "REVOKE TRIGGER ON TABLE s.t FROM mallory"):
// "" when they agree.
std::string ShapeFinding(const std::string& found, const std::string& expected);

// A statement that fails with SQLSTATE kShapeGuardState unless every one of
// `conditions` (SQL of booleans) is true: run before statements of the same
// query text, it keeps them from being even read by the server (which is
// when names, operators and casts would be looked up) once a shape is wrong.
std::string GuardText(const std::vector<std::string>& conditions);
inline constexpr char kShapeGuardState[] = "22012";  // division_by_zero

}  // namespace qw::engine
