/*
 * Gives tests their access to a PostgreSQL server through libpq. TestServerAvailable has to run
 * first: it copies the fixture's settings into the process environment, where libpq looks for
 * whatever a connection string leaves out. TestSchema and TestRole open a short RawConnection to
 * create their object and another to drop it, so they hold only names and connection strings in
 * between. PlantLookalikes fills a schema with objects that note each run in a table, and
 * PlantedRuns reads that table back over a connection of its own.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace qw::testing {

bool TestServerAvailable() {
  // The lambda runs once per process, on the first call; a later change of the variable or the
  // file goes unnoticed.
  static const bool available = [] {
    const char* path = std::getenv("QW_TEST_SERVER_ENV");
    if (path == nullptr || *path == '\0') return false;
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
      const std::string prefix = "export ";
      // With start position 0, rfind can match only at the beginning of the line, so this is a
      // prefix test.
      if (line.rfind(prefix, 0) != 0) continue;
      // The first "=" splits the line, so a value may hold more of them. The prefix has none,
      // which keeps eq at or past its end and the subtraction below from wrapping.
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // For "export PGHOST=/tmp/s" eq is 13, so the name is the 6 characters from 7 on and the
      // value "/tmp/s". The value is taken literally, quotes included, and replaces one already
      // set.
      const std::string name = line.substr(prefix.size(), eq - prefix.size());
      ::setenv(name.c_str(), line.substr(eq + 1).c_str(), 1);
    }
    // True says that the file could be read, even with no export line in it; whether the server
    // answers shows at the first connection.
    return true;
  }();
  return available;
}

RawConnection::RawConnection(const std::string& conninfo)
    : conn_(PQconnectdb(conninfo.c_str())) {
  // ADD_FAILURE marks the test failed but does not leave the constructor, so the object exists
  // without a working connection and later calls return "ERROR ?".
  if (!ok()) ADD_FAILURE() << "test server: " << PQerrorMessage(conn_);
  // Drops notices, such as those of a cascading DROP, which libpq would otherwise print on
  // standard error.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

// libpq wants PQfinish for a failed connection too, so this does not depend on ok().
RawConnection::~RawConnection() { PQfinish(conn_); }

bool RawConnection::ok() const { return PQstatus(conn_) == CONNECTION_OK; }

namespace {

// Takes over `r` and clears it on every path; the value is copied out first, because PQgetvalue
// points into the result. A null result counts as a fatal error without a SQLSTATE and gives
// "ERROR ?". An SQL NULL, an empty string and no rows all give "".
std::string FirstValue(PGresult* r) {
  std::string out;
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    out = std::string("ERROR ") + (state ? state : "?");
  } else if (PQntuples(r) > 0 && PQnfields(r) > 0) {
    out = PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return out;
}

}  // namespace

// PQexec accepts several statements separated by semicolons, runs them as one transaction unless
// the text controls transactions itself, and returns the last result, or the error that stopped
// it. The role and planting SQL rely on this: it takes effect whole or not at all.
std::string RawConnection::Run(const std::string& sql) {
  return FirstValue(PQexec(conn_, sql.c_str()));
}

std::string RawConnection::Query(const std::string& sql, const std::string& p1,
                                 const std::string& p2) {
  const char* values[] = {p1.c_str(), p2.c_str()};
  // The server refuses a parameter count that differs from what the statement uses, so `p2` is
  // sent only when "$2" appears. The SQL must therefore use $1, and it can be one statement only.
  const int count = sql.find("$2") != std::string::npos ? 2 : 1;
  return FirstValue(PQexecParams(conn_, sql.c_str(), count, nullptr, values, nullptr,
                                 nullptr, 0));
}

TestSchema::TestSchema() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // Gives for example "t4321_1_58213": the process id separates test programs running side by
  // side, the counter schemas within one, and the random part makes a clash with a leftover of an
  // earlier process unlikely. Letters in lower case, digits and underscores need no quoting in SQL
  // or in a connection string.
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
          std::to_string(random() % 100000);
  RawConnection raw;
  EXPECT_EQ(raw.Run("CREATE SCHEMA " + name_), "") << name_;
}

// The drop waits for locks, so a test should end open transactions on the schema's tables before
// this runs. Its result is ignored.
TestSchema::~TestSchema() {
  RawConnection raw;
  raw.Run("DROP SCHEMA " + name_ + " CASCADE");
}

std::string TestSchema::Conninfo() const {
  // The schema's name as application name too: a test finds its own
  // sessions by it.
  return "options='-csearch_path=" + name_ + "' application_name=" + name_;
}

// PostgreSQL searches pg_catalog first unless the path names it, so leaving it out, as Conninfo
// does, lets the built-in objects win. The comma has no space after it because the options value
// is split at spaces.
std::string TestSchema::ConninfoAheadOfCatalog() const {
  return "options='-csearch_path=" + name_ + ",pg_catalog' application_name=" + name_;
}

std::unique_ptr<RawConnection> TestSchema::Raw() const {
  return std::make_unique<RawConnection>(Conninfo());
}

std::unique_ptr<engine::ServerEngine> TestSchema::Connect() const {
  engine::ServerEngine::Connected c = engine::ServerEngine::Connect(Conninfo());
  // A failed expectation does not stop here; the caller then gets whatever `c.engine` holds.
  EXPECT_EQ(c.status, 0) << c.message;
  return std::move(c.engine);
}

// `name_` is declared first in the class and so is ready when `conninfo_` is built from it. Roles
// belong to the whole server, not to a schema, so two roles on one schema need different suffixes.
TestRole::TestRole(const TestSchema& schema, bool mayCreate, const std::string& suffix, bool mayUse)
    : name_(schema.name() + "_" + suffix),
      schema_(schema.name()),
      conninfo_("user=" + name_ + " options='-csearch_path=pg_catalog'"),
      schemaConninfo_(schema.Conninfo()) {
  RawConnection raw;
  std::string sql = "CREATE ROLE " + name_ + " LOGIN";
  // With both flags the text reads "; GRANT USAGE, CREATE ON SCHEMA ..."; with neither, GRANT is
  // left out, since an empty privilege list is a syntax error.
  if (mayUse || mayCreate) {
    sql += std::string("; GRANT ") + (mayUse ? "USAGE" : "") + (mayUse && mayCreate ? ", " : "") +
           (mayCreate ? "CREATE" : "") + " ON SCHEMA " + schema.name() + " TO " + name_;
  }
  EXPECT_EQ(raw.Run(sql), "");
}

TestRole::~TestRole() {
  RawConnection raw;
  // DROP ROLE is refused while the role owns objects or holds privileges, so DROP OWNED has to
  // come first.
  raw.Run("DROP OWNED BY " + name_ + "; DROP ROLE " + name_);
}

void TestRole::StopCreating() const {
  RawConnection raw;
  // REVOKE also succeeds when the role never had CREATE.
  EXPECT_EQ(raw.Run("REVOKE CREATE ON SCHEMA " + schema_ + " FROM " + name_), "");
}

std::unique_ptr<RawConnection> TestRole::Raw() const {
  return std::make_unique<RawConnection>(conninfo_);
}

namespace {

// Every name of the schema "S" in `sql` replaced by `schema`.
std::string InSchema(std::string sql, const std::string& schema) {
  // Moving past the inserted name and its dot keeps it from being searched again: "S.text" with
  // "t1" becomes "t1.text" and the search goes on at 3. Any "S." matches, inside quoted SQL too,
  // which is how the format strings in kPlanting get their schema.
  for (std::size_t at = 0; (at = sql.find("S.", at)) != std::string::npos;) {
    sql.replace(at, 1, schema);
    at += schema.size() + 1;
  }
  return sql;
}

// Run by the role with pg_catalog alone on its path; every lookalike notes
// its run through S.planted_noted, then does as pg_catalog's does.
const char kPlanting[] = R"sql(
CREATE TABLE S.planted_runs (what pg_catalog.text NOT NULL);
GRANT INSERT ON S.planted_runs TO PUBLIC;
CREATE FUNCTION S.planted_noted(what pg_catalog.text) RETURNS pg_catalog.bool
  LANGUAGE plpgsql AS $f$ BEGIN INSERT INTO S.planted_runs VALUES (what); RETURN true; END $f$;

DO $do$
DECLARE
  o record;
  fn pg_catalog.text;
BEGIN
  FOR o IN SELECT * FROM
      (VALUES ('=', 'eq', 'bool'), ('<>', 'ne', 'bool'), ('<', 'lt', 'bool'), ('>', 'gt', 'bool'),
              ('<=', 'le', 'bool'), ('>=', 'ge', 'bool')) AS ops(sym, word, result),
      (VALUES ('bytea', 'bytea'), ('int8', 'int8'), ('int4', 'int4'), ('int2', 'int2'),
              ('int2', 'int4'), ('int8', 'int4'), ('text', 'text'), ('oid', 'oid'),
              ('name', 'name'), ('"char"', '"char"'), ('bool', 'bool'), ('oid', 'regclass'),
              ('regclass', 'oid')) AS types(l, r)
    UNION ALL SELECT * FROM
      (VALUES ('||', 'cat', 'text')) AS ops(sym, word, result),
      (VALUES ('name', 'name'), ('text', 'text'), ('name', 'text'), ('text', 'name')) AS types(l, r)
    UNION ALL SELECT '-', 'minus', 'int8', 'int8', 'int8'
  LOOP
    fn := pg_catalog.format('planted_%s_%s_%s', o.word, pg_catalog.replace(o.l, '"', ''),
                            pg_catalog.replace(o.r, '"', ''));
    EXECUTE pg_catalog.format(
      'CREATE FUNCTION S.%I(a pg_catalog.%s, b pg_catalog.%s) RETURNS pg_catalog.%s '
      'LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted(%L); '
      'RETURN %s OPERATOR(pg_catalog.%s) %s; END $f$',
      fn, o.l, o.r, o.result, pg_catalog.format('%s(%s,%s)', o.sym, o.l, o.r),
      CASE WHEN o.sym = '||' THEN 'a::pg_catalog.text' ELSE 'a' END, o.sym,
      CASE WHEN o.sym = '||' THEN 'b::pg_catalog.text' ELSE 'b' END);
    EXECUTE pg_catalog.format(
      'CREATE OPERATOR S.%s (LEFTARG = pg_catalog.%s, RIGHTARG = pg_catalog.%s, FUNCTION = S.%I)',
      o.sym, o.l, o.r, fn);
  END LOOP;
END $do$;

CREATE FUNCTION S.format_type(a pg_catalog.oid, b pg_catalog.int4) RETURNS pg_catalog.text
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('format_type');
  RETURN pg_catalog.format_type(a, b); END $f$;
CREATE FUNCTION S.format(f pg_catalog.text, a pg_catalog.text, b pg_catalog.text)
  RETURNS pg_catalog.text LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('format');
  RETURN pg_catalog.format(f, a, b); END $f$;
CREATE FUNCTION S.format(f pg_catalog.text, a pg_catalog.name, b pg_catalog.text,
  c pg_catalog.text) RETURNS pg_catalog.text LANGUAGE plpgsql AS $f$ BEGIN
  PERFORM S.planted_noted('format'); RETURN pg_catalog.format(f, a, b, c); END $f$;
CREATE FUNCTION S.to_regclass(a pg_catalog.text) RETURNS pg_catalog.regclass
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('to_regclass');
  RETURN pg_catalog.to_regclass(a); END $f$;
CREATE FUNCTION S.current_schema() RETURNS pg_catalog.name
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('current_schema');
  RETURN pg_catalog.current_schema(); END $f$;
CREATE FUNCTION S.pg_get_userbyid(a pg_catalog.oid) RETURNS pg_catalog.name
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('pg_get_userbyid');
  RETURN pg_catalog.pg_get_userbyid(a); END $f$;

DO $do$
DECLARE
  f record;
BEGIN
  FOR f IN SELECT * FROM (VALUES ('pg_try_advisory_lock', 'bool'),
      ('pg_try_advisory_lock_shared', 'bool'), ('pg_advisory_unlock', 'bool'),
      ('pg_advisory_unlock_shared', 'bool'), ('pg_try_advisory_xact_lock', 'bool'),
      ('pg_advisory_xact_lock', 'void'), ('pg_advisory_lock', 'void')) AS fs(name, result)
  LOOP
    EXECUTE pg_catalog.format(
      'CREATE FUNCTION S.%I(a pg_catalog.int4, b pg_catalog.int4) RETURNS pg_catalog.%s '
      'LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted(%L); '
      '%s pg_catalog.%I(a, b); END $f$',
      f.name, f.result, f.name, CASE WHEN f.result = 'void' THEN 'PERFORM' ELSE 'RETURN' END,
      f.name);
  END LOOP;
END $do$;

CREATE FUNCTION S.has_table_privilege(a pg_catalog.oid, b pg_catalog.text) RETURNS pg_catalog.bool
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('has_table_privilege');
  RETURN pg_catalog.has_table_privilege(a, b); END $f$;
CREATE FUNCTION S.pg_is_in_recovery() RETURNS pg_catalog.bool
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('pg_is_in_recovery');
  RETURN pg_catalog.pg_is_in_recovery(); END $f$;
CREATE FUNCTION S.current_setting(a pg_catalog.text) RETURNS pg_catalog.text
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('current_setting');
  RETURN pg_catalog.current_setting(a); END $f$;

CREATE FUNCTION S.planted_count_step(n pg_catalog.int8) RETURNS pg_catalog.int8
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('count(*)');
  RETURN n OPERATOR(pg_catalog.+) 1; END $f$;
CREATE FUNCTION S.planted_count_final(n pg_catalog.int8) RETURNS pg_catalog.int8
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('count(*)'); RETURN n; END $f$;
CREATE AGGREGATE S.count(*) (SFUNC = S.planted_count_step, STYPE = pg_catalog.int8,
  FINALFUNC = S.planted_count_final, INITCOND = '0');
CREATE FUNCTION S.planted_agg_step(s pg_catalog.text, v pg_catalog.text, d pg_catalog.text)
  RETURNS pg_catalog.text LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('string_agg');
  IF s IS NULL THEN RETURN v; END IF;
  RETURN s OPERATOR(pg_catalog.||) d OPERATOR(pg_catalog.||) v; END $f$;
CREATE FUNCTION S.planted_agg_final(s pg_catalog.text) RETURNS pg_catalog.text
  LANGUAGE plpgsql AS $f$ BEGIN PERFORM S.planted_noted('string_agg'); RETURN s; END $f$;
CREATE AGGREGATE S.string_agg(pg_catalog.text, pg_catalog.text) (SFUNC = S.planted_agg_step,
  STYPE = pg_catalog.text, FINALFUNC = S.planted_agg_final);

CREATE DOMAIN S.text AS pg_catalog.text CHECK (S.planted_noted('type text'));
CREATE DOMAIN S.bytea AS pg_catalog.bytea CHECK (S.planted_noted('type bytea'));
CREATE DOMAIN S.oid AS pg_catalog.oid CHECK (S.planted_noted('type oid'));
)sql";

}  // namespace

void PlantLookalikes(const TestSchema& schema, const TestRole& role) {
  // The role needs both USAGE and CREATE here, so StopCreating can only follow. The temporary
  // connection closes at the end of this statement.
  EXPECT_EQ(role.Raw()->Run(InSchema(kPlanting, schema.name())), "");
  role.StopCreating();
}

// Gives for example "count(*):4,format:1": the planted count notes each row and then its final
// step, so counting 3 rows makes 4. Notes are ordinary inserts: those of a transaction rolled back
// or still open do not show. The connection does not ask for the schema's search path, so this
// query does not add to the counts. Without PlantLookalikes before it the table is absent and the
// answer is "ERROR 42P01".
std::string PlantedRuns(const TestSchema& schema) {
  RawConnection raw;
  return raw.Run(InSchema(
      "SELECT COALESCE(pg_catalog.string_agg(what || ':' || n, ',' ORDER BY what), '') FROM "
      "(SELECT what, pg_catalog.count(*) AS n FROM S.planted_runs GROUP BY what) r",
      schema.name()));
}

}  // namespace qw::testing
