// The throwaway PostgreSQL server of the tests: the one the ctest fixture
// started (scripts/test-server.sh), a fresh schema per test, and a plain
// libpq connection to look at the tables behind the engine's back.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "engine/server/server_engine.h"

namespace qw::testing {

// True when the server fixture is there: its environment file exists. Its
// settings (PGHOST, PGUSER, PGDATABASE) are then in this process's
// environment.
bool TestServerAvailable();

// Skips the test when the fixture is absent; a fixture that is there but
// whose server does not answer fails the test.
#define QW_REQUIRE_TEST_SERVER()                                             \
  do {                                                                      \
    if (!::qw::testing::TestServerAvailable()) {                            \
      GTEST_SKIP() << "no test server: run through ctest, whose server "    \
                      "fixture starts one";                                 \
    }                                                                       \
  } while (0)

// A plain connection to the test server, with `conninfo` added.
class RawConnection {
 public:
  explicit RawConnection(const std::string& conninfo = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const;
  PGconn* get() const { return conn_; }
  // Runs SQL text (no user values); the first row's first column, or
  // "ERROR <sqlstate>" when it fails.
  std::string Run(const std::string& sql);
  // Runs a query with text parameters; the first row's first column, ""
  // without rows, or "ERROR <sqlstate>".
  std::string Query(const std::string& sql, const std::string& p1,
                    const std::string& p2 = std::string());

 private:
  PGconn* conn_;
};

// A new schema on the test server, dropped with everything in it at
// destruction.
class TestSchema {
 public:
  TestSchema();
  ~TestSchema();
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;

  const std::string& name() const { return name_; }
  // A connection string whose current schema is this one.
  std::string Conninfo() const;
  // The same with pg_catalog named after the schema on the search path, so
  // that the schema's objects win over pg_catalog's of the same signature.
  std::string ConninfoAheadOfCatalog() const;
  // A raw connection in this schema.
  std::unique_ptr<RawConnection> Raw() const;
  // A server engine connected in this schema; fails the test when it cannot
  // connect.
  std::unique_ptr<engine::ServerEngine> Connect() const;

 private:
  std::string name_;
};

// A second login role on the test server for one test, named after
// `schema` and `suffix`, that may use (`mayUse`) and, with `mayCreate`,
// create in `schema` (as a co-user of a team's schema may); dropped with
// everything it owns at destruction (before the schema).
class TestRole {
 public:
  explicit TestRole(const TestSchema& schema, bool mayCreate = true, const std::string& suffix = "co",
                    bool mayUse = true);
  ~TestRole();
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;

  const std::string& name() const { return name_; }
  // Takes back its CREATE on the schema (what it made there stays): the
  // engine refuses a schema where anyone but the owner may create.
  void StopCreating() const;
  // A raw connection as this role, pg_catalog alone on its search path.
  std::unique_ptr<RawConnection> Raw() const;
  // A connection string as this role in the schema.
  std::string Conninfo() const { return schemaConninfo_ + " user=" + name_; }

 private:
  std::string name_;
  std::string schema_;
  std::string conninfo_;
  std::string schemaConninfo_;
};

// Plants in `schema`, made by `role`, operators, functions, aggregates and
// types with the names and signatures of pg_catalog's that SQL on the
// engine's tables and catalog would use (||, =, <>, <, >, <=, >=, - on
// their types; count(*), string_agg, format, format_type, to_regclass,
// the advisory locks, ...; domains named text, bytea, oid). Each does what
// pg_catalog's does, noting first that it ran. The role may no longer
// create in the schema after (StopCreating).
void PlantLookalikes(const TestSchema& schema, const TestRole& role);
// What of them ran, as "what:times" joined by commas; "" when none did.
std::string PlantedRuns(const TestSchema& schema);

}  // namespace qw::testing
