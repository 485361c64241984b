// What only the server engine has: the connection (unreachable server, no
// schema, a password that never shows), file names as SQL identifiers, the
// catalog that tells its tables from foreign ones, and a connection that
// breaks, a statement that is interrupted or that the server times out.
#include "engine/server/server_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract_cases.h"
#include "engine/server/server_sql.h"
#include "engine_backends.h"
#include "socket_stand_ins.h"
#include "stream_record.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;
using engine::ServerEngine;
using engine::Status;

class ServerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    engine_ = schema_->Connect();
    ASSERT_NE(engine_, nullptr);
    raw_ = schema_->Raw();
  }

  ServerEngine& e() { return *engine_; }
  std::string Quoted(const std::string& name) { return ServerBackend::Quoted(raw_->get(), name); }
  // The tables of the schema, by name, sorted.
  std::string Tables() {
    return raw_->Query(
        "SELECT string_agg(relname, '|' ORDER BY relname) FROM pg_class c JOIN pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'r'",
        schema_->name());
  }
  // The number of advisory locks the engine's session holds.
  std::string AdvisoryLocks() {
    return raw_->Query("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                       "WHERE l.locktype = 'advisory' AND a.application_name = $1",
                       schema_->name());
  }

  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<ServerEngine> engine_;
  std::unique_ptr<RawConnection> raw_;
};

// ---------------------------------------------------------------------------
// Connecting.

TEST_F(ServerEngineTest, TheSchemaIsTheSessionsCurrentOne) {
  EXPECT_EQ(e().schema(), schema_->name());
  ASSERT_EQ(on::Create(e(), "FILE.DDF", FileDdfSpec()), 0);
  EXPECT_EQ(Tables(), "FILE.DDF|quillwork_catalog");
}

TEST(ServerConnectTest, NoCurrentSchemaIsRefusedAndNoneIsMade) {
  QW_REQUIRE_TEST_SERVER();
  const std::string missing = "qw_missing_schema_for_test";
  ServerEngine::Connected c =
      ServerEngine::Connect("options='-csearch_path=" + missing + "'");
  EXPECT_EQ(c.status, 20);
  EXPECT_EQ(c.engine, nullptr);
  EXPECT_NE(c.message.find("no current schema"), std::string::npos) << c.message;
  RawConnection raw;
  EXPECT_EQ(raw.Query("SELECT count(*) FROM pg_namespace WHERE nspname = $1", missing), "0");
}

TEST(ServerConnectTest, AnUnreachableServerAnswersInactive) {
  QW_REQUIRE_TEST_SERVER();
  ServerEngine::Connected c = ServerEngine::Connect("host=/nonexistent/qw-socket-dir");
  EXPECT_EQ(c.status, 20);
  EXPECT_EQ(c.engine, nullptr);
  EXPECT_NE(c.message.find("/nonexistent/qw-socket-dir"), std::string::npos) << c.message;
}

// The password shows in no message, whatever form it was given in; a
// setting of the same text shows as itself where libpq's or the server's
// text names it.
TEST(ServerConnectTest, APasswordIsMaskedInEveryMessage) {
  QW_REQUIRE_TEST_SERVER();
  const std::string secret = "S3cret-Pw";
  const std::string host = std::getenv("PGHOST");
  struct Case {
    const char* name;
    std::string conninfo;
    std::string shown;  // the other setting of its text, as the message names it; "" none
  };
  const Case cases[] = {
      {"keyword form", "dbname=qw_no_such_db password=" + secret, ""},
      {"keyword form, database named like it", "dbname=" + secret + " password=" + secret,
       "database \"" + secret + "\""},
      {"URI, encoded", "postgresql://postgres:S3cret%2DPw@/qw_no_such_db?host=" + host, ""},
      {"URI, encoded, database named like it", "postgresql://postgres:S3cret%2DPw@/S3cret-Pw?host=" + host,
       "database \"" + secret + "\""},
      {"unreadable string", "password=" + secret + " dbname", ""},
      {"unreadable URI", "postgresql://postgres:" + secret + "@/db?sslmode=nonsense", ""},
      {"no server there", "host=/nonexistent/qw password=" + secret, ""},
      {"no server there, its path named like it", "host=/nonexistent/" + secret + " password=" + secret,
       "/nonexistent/" + secret + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEngine::Connected connected = ServerEngine::Connect(c.conninfo);
    EXPECT_EQ(connected.status, 20);
    EXPECT_FALSE(connected.message.empty());
    if (c.shown.empty()) {
      EXPECT_EQ(connected.message.find(secret), std::string::npos) << connected.message;
    } else {
      EXPECT_NE(connected.message.find(c.shown), std::string::npos) << connected.message;
    }
    EXPECT_EQ(connected.message.find("S3cret%2DPw"), std::string::npos) << connected.message;
    EXPECT_EQ(ServerEngine::MaskedConninfo(c.conninfo).find("password=" + secret), std::string::npos);
  }

  // Connected (the test server trusts its users and ignores it), the
  // failures of later calls name a table of its text as that table.
  TestSchema schema;
  ServerEngine::Connected connected =
      ServerEngine::Connect(schema.Conninfo() + " password=" + secret);
  ASSERT_EQ(connected.status, 0) << connected.message;
  ServerEngine& e = *connected.engine;
  RawConnection raw(schema.Conninfo());
  ASSERT_EQ(raw.Run("CREATE TABLE \"" + secret + "\" (a integer)"), "");
  ASSERT_EQ(on::Create(e, secret, FileDdfSpec()), 25);
  EXPECT_NE(e.message().find("relation \"" + secret + "\" already exists"), std::string::npos) << e.message();
}

// ---------------------------------------------------------------------------
// Names and tables.

TEST_F(ServerEngineTest, OddFileNamesAreTablesOfExactlyThatName) {
  const std::vector<std::string> names = {
      "FILE.DDF", "with space", "quote\"inside", "apos'trophe", "semi;colon --",
      "x\"); DROP TABLE \"FILE.DDF\"; --", "Gr\xc3\xbc\xc3\x9f" "e", "UPPER", "upper",
      "$1", std::string(63, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(on::Create(e(), name, StreamSpec()), 0);
    Block block = FreshBlock();
    ASSERT_EQ(e().Open(block, name, 0), 0);
    ASSERT_EQ(on::Insert(e(), block, StreamRecord(7, 1)), 0);
    EXPECT_EQ(on::Get(e(), Find::kEqual, block, 0, Le32(7)).record, StreamRecord(7, 1));
    ASSERT_EQ(e().Close(block), 0);
    EXPECT_EQ(raw_->Query("SELECT count(*) FROM " + Quoted(name) + " WHERE data = "
                          "decode($1, 'hex')", Hex(StreamRecord(7, 1))), "1");
  }
  EXPECT_EQ(raw_->Query("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                        "c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'r'",
                        schema_->name()),
            std::to_string(names.size() + 1));

  struct Bad {
    const char* name;
    std::string file;
    Status open;
    Status create;
  };
  const Bad bad[] = {
      {"64 bytes", std::string(64, 'n'), 11, 11},
      {"not UTF-8", "bad\xff", 11, 11},
      {"the catalog", ServerEngine::kCatalogTable, 30, 25},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Block block = FreshBlock();
    EXPECT_EQ(e().Open(block, b.file, 0), b.open);
    EXPECT_EQ(on::Create(e(), b.file, StreamSpec()), b.create);
  }
}

// A table that is not one of the engine's answers 30 however it differs,
// and stays exactly as it was; Create never replaces it.
TEST_F(ServerEngineTest, AForeignTableAnswersNotARecordFileUntouched) {
  ASSERT_EQ(on::Create(e(), "MINE.DAT", StreamSpec()), 0);
  struct Case {
    const char* name;
    std::string setup;  // SQL making table "T"
  };
  const std::string catalog = Quoted(ServerEngine::kCatalogTable);
  const Case cases[] = {
      {"no catalog row", "CREATE TABLE \"T\" (id bigint, data bytea); "
                         "INSERT INTO \"T\" VALUES (1, 'abc')"},
      {"the catalog row of another table",
       "CREATE TABLE \"T\" (LIKE \"MINE.DAT\"); INSERT INTO " + catalog +
           " SELECT 'T', relation, format, layout FROM " + catalog + " WHERE name = 'MINE.DAT'"},
      {"another format version",
       "CREATE TABLE \"T\" (LIKE \"MINE.DAT\"); INSERT INTO " + catalog +
           " SELECT 'T', '\"T\"'::regclass, 99, layout FROM " + catalog +
           " WHERE name = 'MINE.DAT'"},
      {"a column more",
       "CREATE TABLE \"T\" (LIKE \"MINE.DAT\"); ALTER TABLE \"T\" ADD COLUMN extra integer; "
       "INSERT INTO " + catalog + " SELECT 'T', '\"T\"'::regclass, format, layout FROM " +
           catalog + " WHERE name = 'MINE.DAT'"},
      {"a view", "CREATE VIEW \"T\" AS SELECT 1 AS id"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case its own table: "T" becomes "T0", "T1", ...
    const std::string name = "T" + std::to_string(n++);
    std::string setup = c.setup;
    for (std::size_t at; (at = setup.find("\"T\"")) != std::string::npos;) {
      setup.replace(at, 3, Quoted(name));
    }
    for (std::size_t at; (at = setup.find("'T'")) != std::string::npos;) {
      setup.replace(at, 3, "'" + name + "'");
    }
    ASSERT_EQ(raw_->Run(setup), "");
    const std::string content = "SELECT md5(string_agg(t::text, ',')) FROM " + Quoted(name) + " t";
    const std::string before = raw_->Run(content);
    for (std::int8_t mode : {0, -2, -4}) {
      Block block = FreshBlock();
      EXPECT_EQ(e().Open(block, name, mode), 30) << "mode " << int{mode};
    }
    EXPECT_EQ(on::Create(e(), name, StreamSpec()), 25);
    EXPECT_EQ(raw_->Run(content), before);
  }
  // The advisory locks of the refused opens were let go.
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "MINE.DAT", -4), 0);
  EXPECT_EQ(AdvisoryLocks(), "1");
  EXPECT_EQ(e().Close(block), 0);
}

// A schema without the engine's catalog holds no record file: a missing
// name is not found, a table of the name is not a record file, and nothing
// is made there. Each first in the session, where no failure came before.
TEST(ServerNoCatalogTest, WithoutACatalogANameIsNotFoundAndATableIsNotARecordFile) {
  QW_REQUIRE_TEST_SERVER();
  struct Case {
    const char* name;
    const char* call;  // "open" (in each mode) or "remove"
    bool table;        // a plain table "T" is there
    Status status;
  };
  const Case cases[] = {
      {"a missing name opened", "open", false, 12},
      {"a missing name removed", "remove", false, 12},
      {"a plain table opened", "open", true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    std::unique_ptr<ServerEngine> e = schema.Connect();
    ASSERT_NE(e, nullptr);
    auto raw = schema.Raw();
    if (c.table) {
      ASSERT_EQ(raw->Run("CREATE TABLE \"T\" (id bigint, data bytea)"), "");
    }
    if (std::string(c.call) == "remove") {
      EXPECT_EQ(e->Remove("T"), c.status);
    } else {
      for (std::int8_t mode : {0, -2, -4}) {
        Block block = FreshBlock();
        EXPECT_EQ(e->Open(block, "T", mode), c.status) << "mode " << int{mode};
      }
    }
    EXPECT_EQ(raw->Query("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE n.nspname = $1 AND c.relkind = 'r'",
                         schema.name()),
              c.table ? "1" : "0");
  }
}

// A table "ran" and what notes in it that it ran: noted() as a trigger,
// noted_row() as a condition. Named with their schema: the engine's
// session looks for nothing in it.
std::string NotingFunctions(const std::string& schema) {
  return "CREATE TABLE ran (what text); CREATE FUNCTION noted() RETURNS trigger LANGUAGE plpgsql "
         "AS $$ BEGIN INSERT INTO " + schema + ".ran VALUES (TG_NAME); RETURN NEW; END $$; "
         "CREATE FUNCTION noted_row() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " +
         schema + ".ran VALUES ('noted'); RETURN true; END $$";
}

// What another role could make run with this session's rights on a read
// or a write of a table, or what would let it do so later: such a table
// answers 30 before anything reads or writes it, with a finding that says
// what is wrong (the grant to revoke, for a grant), and is left as it was.
// Each case changes a copy of a record file that opens as it is.
TEST_F(ServerEngineTest, ATableNotOfTheEnginesShapeAnswersNotARecordFile) {
  ASSERT_EQ(on::Create(e(), "MINE.DAT", StreamSpec()), 0);
  {
    Block block = FreshBlock();
    ASSERT_EQ(e().Open(block, "MINE.DAT", 0), 0);
    ASSERT_EQ(on::Insert(e(), block, StreamRecord(1, 1)), 0);
    ASSERT_EQ(e().Close(block), 0);
  }
  TestRole other(*schema_, false);
  const std::string catalog = Quoted(ServerEngine::kCatalogTable);
  ASSERT_EQ(raw_->Run(NotingFunctions(schema_->name())), "");
  const std::string to = " TO " + other.name();
  const std::string from = " FROM " + other.name();
  struct Case {
    const char* name;
    std::string sql;      // on table "T", a copy of MINE.DAT with its own catalog row
    std::string finding;  // part of what the open finds; "" it opens
  };
  const Case cases[] = {
      {"the copy as it is", "", ""},
      {"a row trigger", "CREATE TRIGGER t BEFORE INSERT OR UPDATE OR DELETE ON \"T\" "
                        "FOR EACH ROW EXECUTE FUNCTION noted()", "it has a trigger"},
      {"a statement trigger", "CREATE TRIGGER t AFTER INSERT ON \"T\" "
                              "FOR EACH STATEMENT EXECUTE FUNCTION noted()", "it has a trigger"},
      {"a disabled trigger", "CREATE TRIGGER t AFTER DELETE ON \"T\" FOR EACH ROW EXECUTE FUNCTION noted(); "
                             "ALTER TABLE \"T\" DISABLE TRIGGER t", "it has a trigger"},
      {"a rule", "CREATE RULE r AS ON UPDATE TO \"T\" DO ALSO SELECT noted_row()", "it has a rule"},
      {"row-level security", "ALTER TABLE \"T\" ENABLE ROW LEVEL SECURITY", "row-level security"},
      {"a policy", "CREATE POLICY p ON \"T\" USING (noted_row())", "it has a row-level policy"},
      {"a child table", "CREATE TABLE \"T child\" () INHERITS (\"T\")", "a parent or child table"},
      {"a partition of a table",
       "ALTER TABLE \"T\" ALTER COLUMN id DROP IDENTITY; CREATE TABLE \"T parent\" (LIKE \"T\") PARTITION BY "
       "RANGE (id); ALTER TABLE \"T parent\" ATTACH PARTITION \"T\" FOR VALUES FROM (0) TO (1000)",
       "not an ordinary table"},
      {"a foreign key of another table to it", "CREATE TABLE \"T refers\" (r bigint REFERENCES \"T\" (id))",
       "it has a trigger"},
      {"a CHECK constraint", "ALTER TABLE \"T\" ADD CHECK (noted_row())", "a constraint"},
      {"a foreign key of its own",
       "CREATE TABLE \"T ids\" (id bigint PRIMARY KEY); INSERT INTO \"T ids\" VALUES (1); "
       "ALTER TABLE \"T\" ADD FOREIGN KEY (id) REFERENCES \"T ids\" (id)", "it has a trigger"},
      {"an expression index", "CREATE INDEX ON \"T\" (pg_catalog.md5(data))", "its indexes"},
      {"a partial index", "CREATE INDEX ON \"T\" (k0) WHERE k0 <> ''", "its indexes"},
      {"a default", "ALTER TABLE \"T\" ALTER COLUMN data SET DEFAULT '\\x00'", "its columns"},
      {"a generated column",
       "ALTER TABLE \"T\" ADD COLUMN g text GENERATED ALWAYS AS (pg_catalog.md5(data)) STORED", "its columns"},
      {"a column of a type of the schema's named bytea",
       "CREATE DOMAIN bytea AS pg_catalog.bytea CHECK (noted_row()); ALTER TABLE \"T\" ALTER "
       "COLUMN data TYPE " + schema_->name() + ".bytea", "its columns"},
      {"an unlogged table", "ALTER TABLE \"T\" SET UNLOGGED", "not an ordinary table"},
      {"another owner", "ALTER TABLE \"T\" OWNER TO " + other.name(),
       "it is owned by " + other.name() + ", not by the schema's owner"},
      {"TRIGGER granted", "GRANT SELECT, TRIGGER ON \"T\"" + to,
       "REVOKE TRIGGER ON TABLE " + schema_->name() + ".\"T\"" + from},
      {"REFERENCES granted", "GRANT REFERENCES ON \"T\"" + to, "REVOKE REFERENCES ON TABLE"},
      {"TRUNCATE granted", "GRANT TRUNCATE ON \"T\"" + to, "REVOKE TRUNCATE ON TABLE"},
      {"REFERENCES granted on a column", "GRANT REFERENCES (data) ON \"T\"" + to, "REVOKE REFERENCES (data) ON"},
      {"rights to rows granted", "GRANT SELECT, INSERT, UPDATE, DELETE ON \"T\" TO PUBLIC", ""},
  };
  // Opened from a session whose path names the schema before pg_catalog.
  ServerEngine::Connected ahead = ServerEngine::Connect(schema_->ConninfoAheadOfCatalog());
  ASSERT_EQ(ahead.status, 0) << ahead.message;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "T" + std::to_string(n++);
    std::string sql = "CREATE TABLE \"T\" (LIKE \"MINE.DAT\" INCLUDING ALL); INSERT INTO \"T\" OVERRIDING "
                      "SYSTEM VALUE SELECT * FROM \"MINE.DAT\"; INSERT INTO " + catalog +
                      " SELECT 'T', '\"T\"'::regclass, format, layout FROM " + catalog +
                      " WHERE name = 'MINE.DAT'; " + c.sql;
    for (std::size_t at = 0; (at = sql.find("\"T", at)) != std::string::npos; at += 2) {
      sql.replace(at + 1, 1, name);
    }
    for (std::size_t at; (at = sql.find("'T'")) != std::string::npos;) {
      sql.replace(at, 3, "'" + name + "'");
    }
    std::string finding = c.finding;
    if (const std::size_t at = finding.find("\"T\""); at != std::string::npos) finding.replace(at, 3, Quoted(name));
    ASSERT_EQ(raw_->Run(sql), "");
    const std::string content = "SELECT md5(string_agg(t::text, ',')) FROM " + Quoted(name) + " t";
    const std::string before = raw_->Run(content);
    const std::string ran = "SELECT count(*) FROM ran";
    const std::string setupRan = raw_->Run(ran);
    for (std::int8_t mode : {0, -2, -4}) {
      Block block = FreshBlock();
      const Status opened = ahead.engine->Open(block, name, mode);
      if (c.finding.empty()) {
        EXPECT_EQ(opened, 0) << "mode " << int{mode} << ": " << ahead.engine->LastOpenFault().finding;
        if (opened == 0) {
          EXPECT_EQ(ahead.engine->Close(block), 0);
        }
        continue;
      }
      EXPECT_EQ(opened, 30) << "mode " << int{mode};
      EXPECT_NE(ahead.engine->LastOpenFault().finding.find(finding), std::string::npos)
          << ahead.engine->LastOpenFault().finding;
    }
    EXPECT_EQ(raw_->Run(ran), setupRan);
    if (c.finding.empty()) continue;
    EXPECT_EQ(ahead.engine->Remove(name), 30);
    EXPECT_EQ(raw_->Run(content), before);
    EXPECT_EQ(raw_->Run(ran), setupRan);
  }
  // The record file beside them opens, and the refused opens let go of
  // their locks.
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "MINE.DAT", -4), 0);
  EXPECT_EQ(AdvisoryLocks(), "1");
  EXPECT_EQ(e().Close(block), 0);
}

// The same of the catalog: a trigger or rule on it would run at a Create or
// Remove, a policy at every open. Nothing is opened, made or removed.
TEST(ServerCatalogTest, ACatalogThatWouldRunSomeonesCodeKeepsEveryFileShut) {
  QW_REQUIRE_TEST_SERVER();
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"a trigger", "CREATE TRIGGER t BEFORE INSERT OR UPDATE OR DELETE ON quillwork_catalog "
                    "FOR EACH ROW EXECUTE FUNCTION noted()"},
      {"a rule", "CREATE RULE r AS ON INSERT TO quillwork_catalog DO ALSO SELECT noted_row()"},
      {"row-level security", "ALTER TABLE quillwork_catalog ENABLE ROW LEVEL SECURITY"},
      {"a policy", "CREATE POLICY p ON quillwork_catalog USING (noted_row())"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    auto e = schema.Connect();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(on::Create(*e, "MINE.DAT", StreamSpec()), 0);
    auto raw = schema.Raw();
    ASSERT_EQ(raw->Run(NotingFunctions(schema.name()) + "; " + c.sql), "");
    const std::string rows = "SELECT string_agg(name, ',' ORDER BY name) FROM quillwork_catalog";
    Block block = FreshBlock();
    EXPECT_EQ(e->Open(block, "MINE.DAT", 0), 30);
    EXPECT_EQ(on::Create(*e, "NEW.DAT", StreamSpec()), 25);
    EXPECT_EQ(e->Remove("MINE.DAT"), 30);
    EXPECT_EQ(raw->Run(rows), "MINE.DAT");
    EXPECT_EQ(raw->Run("SELECT count(*) FROM ran"), "0");
    EXPECT_EQ(raw->Run("SELECT to_regclass('\"NEW.DAT\"') IS NULL"), "t");
  }
}

// A team's schema: one role owns the catalog and the tables, the users are
// granted rights on them. A user opens and writes; a Create by anyone but
// the schema's owner is refused, since its table would never open.
TEST_F(ServerEngineTest, UsersGrantedRightsWorkInTheOwnersTables) {
  ASSERT_EQ(on::Create(e(), "MINE.DAT", StreamSpec()), 0);
  TestRole user(*schema_, false);
  ASSERT_EQ(raw_->Run("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " +
                      schema_->name() + " TO " + user.name() +
                      "; REVOKE INSERT, UPDATE, DELETE ON quillwork_catalog FROM " + user.name()),
            "");
  ServerEngine::Connected c = ServerEngine::Connect(user.Conninfo());
  ASSERT_EQ(c.status, 0) << c.message;
  Block block = FreshBlock();
  ASSERT_EQ(c.engine->Open(block, "MINE.DAT", 0), 0);
  ASSERT_EQ(on::Insert(*c.engine, block, StreamRecord(1, 1)), 0);
  ASSERT_EQ(on::Get(*c.engine, Find::kEqual, block, 0, Le32(1)).status, 0);
  ASSERT_EQ(on::Update(*c.engine, block, StreamRecord(1, 2)), 0);
  EXPECT_EQ(c.engine->Close(block), 0);
  EXPECT_NE(on::Create(*c.engine, "NEW.DAT", StreamSpec()), 0);

  EXPECT_EQ(on::Create(*c.engine, "NEW.DAT", StreamSpec()), 46) << "only the owner creates";

  // A schema where another role may create is refused at connect, by the
  // grant to revoke, for that role and for everyone else.
  TestSchema other;
  TestRole creator(other);
  ASSERT_EQ(raw_->Run("GRANT USAGE ON SCHEMA " + other.name() + " TO " + user.name()), "");
  for (const std::string& conninfo : {other.Conninfo(), creator.Conninfo()}) {
    ServerEngine::Connected refused = ServerEngine::Connect(conninfo);
    EXPECT_EQ(refused.status, 20);
    EXPECT_NE(refused.message.find("REVOKE CREATE ON SCHEMA " + other.name() + " FROM " + creator.name()),
              std::string::npos) << refused.message;
  }
  creator.StopCreating();
  ServerEngine::Connected theirs = ServerEngine::Connect(creator.Conninfo());
  ASSERT_EQ(theirs.status, 0) << theirs.message;
  EXPECT_EQ(on::Create(*theirs.engine, "NEW.DAT", StreamSpec()), 46) << "not the owner";
  EXPECT_EQ(other.Raw()->Run("SELECT to_regclass('\"NEW.DAT\"') IS NULL"), "t");
}

// Operators, functions, aggregates and types of pg_catalog's names and
// signatures, planted by a co-user in the schema ahead of pg_catalog on the
// search path: none of them runs through any of the engine's statements.
TEST(ServerPlantedTest, NothingPlantedInTheSchemaRuns) {
  QW_REQUIRE_TEST_SERVER();
  TestSchema schema;
  TestRole planter(schema);
  PlantLookalikes(schema, planter);
  ASSERT_EQ(PlantedRuns(schema), "");
  ServerEngine::Connected c = ServerEngine::Connect(schema.ConninfoAheadOfCatalog());
  ASSERT_EQ(c.status, 0) << c.message;
  ServerEngine& e = *c.engine;

  // FIELD.DDF: keys unique and with duplicates, seeded in a transaction.
  ASSERT_EQ(on::Create(e, "FIELD.DDF", FieldDdfSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(e.Open(block, "FIELD.DDF", 0), 0);
  EXPECT_EQ(e.CheckWritable(block), 0);
  ASSERT_EQ(e.Begin(), 0);
  for (const SeedField& f : SeedFields()) ASSERT_EQ(on::Insert(e, block, Field(f)), 0);
  EXPECT_EQ(on::Insert(e, block, Field(SeedFields()[0])), 5) << "taken in a transaction";
  ASSERT_EQ(e.End(), 0);
  EXPECT_EQ(on::Insert(e, block, Field(SeedFields()[0])), 5) << "taken outside one";
  ASSERT_EQ(e.Begin(engine::TransactionMode::kRead), 0);
  for (const ReadCase& r : SeedReads()) {
    SCOPED_TRACE(r.name);
    ExpectRead(r, on::Get(e, r.how, block, r.key, r.value));
  }
  for (const SeedWalk& w : SeedWalks()) {
    SCOPED_TRACE(w.name);
    std::vector<int> ids;
    for (GetResult r = on::Get(e, Find::kGreaterOrEqual, block, w.key, w.low); r.status == 0;
         r = on::Get(e, Find::kNext, block, w.key, r.key)) {
      ids.push_back(IdOf(r.record));
    }
    EXPECT_EQ(ids, w.ids);
  }
  ASSERT_EQ(e.End(), 0);
  // Updates: one taken, one done; a delete; the same undone.
  ASSERT_EQ(on::Get(e, Find::kEqual, block, 0, Le16(14)).status, 0);
  EXPECT_EQ(on::Update(e, block, FieldRecord(14, 3, "Xi$File")), 5);
  EXPECT_EQ(on::Update(e, block, FieldRecord(14, 3, "Xz")), 0);
  ASSERT_EQ(on::Get(e, Find::kLast, block, 0, "  ").status, 0);
  EXPECT_EQ(e.Delete(block), 0);
  ASSERT_EQ(e.Begin(), 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, block, 0, Le16(1)).status, 0);
  EXPECT_EQ(e.Delete(block), 0);
  ASSERT_EQ(e.Abort(), 0);
  EXPECT_EQ(e.Close(block), 0);
  ASSERT_EQ(e.Open(block, "FIELD.DDF", -4), 0);
  EXPECT_EQ(e.Close(block), 0);
  EXPECT_EQ(e.Open(block, "NONE.DAT", 0), 12);
  EXPECT_EQ(e.Remove("FIELD.DDF"), 0);
  EXPECT_EQ(PlantedRuns(schema), "");
}

// The same of the record statements' own text, in a session that keeps the
// schema ahead of pg_catalog on its path: they name pg_catalog's operators,
// functions and types themselves.
TEST(ServerPlantedTest, TheRecordStatementsNamePgCatalogsOwnUnderAnySearchPath) {
  QW_REQUIRE_TEST_SERVER();
  TestSchema schema;
  TestRole planter(schema);
  PlantLookalikes(schema, planter);
  RawConnection raw(schema.ConninfoAheadOfCatalog());
  const std::string creation = FieldDdfSpec();
  engine::Layout layout;
  ASSERT_EQ(engine::ParseCreateSpec(creation.data(), creation.size(), layout), 0);
  const std::string table = schema.name() + ".f";
  ASSERT_EQ(raw.Run(engine::RecordTableText(table, layout)), "");
  ASSERT_EQ(raw.Run(engine::PrepareAll(table, layout, "p")), "");
  using engine::ServerSql;
  auto run = [&](ServerSql which, int key, const std::string& args) {
    return raw.Run("EXECUTE p" + std::to_string(engine::StatementIndex(which, key)) +
                   (args.empty() ? "" : "(" + args + ")"));
  };
  // Keys 0 to 2 take duplicates, key 3 is unique.
  EXPECT_EQ(run(ServerSql::kInsert, 0, R"('\x01', '\x01', '\x01', '\x01', '\x01')"), "1");
  EXPECT_EQ(run(ServerSql::kInsertKeeping, 0, R"('\x02', '\x01', '\x01', '\x01', '\x02')"), "2");
  EXPECT_EQ(run(ServerSql::kInsertKeeping, 0, R"('\x03', '\x01', '\x01', '\x01', '\x02')"), "");
  EXPECT_EQ(run(ServerSql::kUpdate, 0, R"('\x09', '\x01', '\x01', '\x01', '\x02', 1, '\x01')"), "0")
      << "taken";
  EXPECT_EQ(run(ServerSql::kUpdate, 0, R"('\x09', '\x01', '\x01', '\x01', '\x03', 1, '\x01')"), "1");
  // Records 1 and 2 now: 01 01 01 03 and 01 01 01 02 as keys 0 to 3.
  const struct {
    ServerSql which;
    const char* onDuplicates;  // the arguments on keys 0 to 2, and the id found
    const char* found;
    const char* onUnique;      // the same on key 3
    const char* foundUnique;
  } gets[] = {
      {ServerSql::kEqual, R"('\x01')", "1", R"('\x03')", "1"},
      {ServerSql::kGreaterOrEqual, R"('\x00')", "1", R"('\x00')", "2"},
      {ServerSql::kGreater, R"('\x00')", "1", R"('\x02')", "1"},
      {ServerSql::kLast, "", "2", "", "1"},
      {ServerSql::kNext, R"('\x01', 1)", "2", R"('\x02')", "1"},
      {ServerSql::kNextRows, R"('\x01', 1, 5)", "2", R"('\x02', 5)", "1"},
  };
  for (const auto& g : gets) {
    for (int key = 0; key < 4; ++key) {
      SCOPED_TRACE("statement " + std::to_string(static_cast<int>(g.which)) + " on key " +
                   std::to_string(key));
      EXPECT_EQ(run(g.which, key, key < 3 ? g.onDuplicates : g.onUnique),
                key < 3 ? g.found : g.foundUnique);
    }
  }
  EXPECT_EQ(run(ServerSql::kDelete, 0, R"(2, '\x02')"), "");
  EXPECT_EQ(raw.Run("SELECT pg_catalog.count(*) FROM " + table), "1");
  EXPECT_EQ(PlantedRuns(schema), "");
}

// A row whose data is not a record of its file's length (a co-user's
// INSERT or UPDATE behind the engine's back; a long one stored compressed)
// is refused as not a record file by every statement that reads a record,
// inside a transaction and out, and the records around it still read.
TEST_F(ServerEngineTest, ARowOfAnotherLengthIsNotARecordToAnyRead) {
  ASSERT_EQ(on::Create(e(), "FIELD.DDF", FieldDdfSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "FIELD.DDF", 0), 0);
  for (std::uint16_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(on::Insert(e(), block, FieldRecord(id, 1, "F" + std::to_string(id))), 0);
  }
  const std::string table = Quoted("FIELD.DDF");
  const struct {
    const char* name;
    const char* data;  // SQL of the third record's new data
  } rows[] = {
      {"longer by a byte", "data || '\\x00'::bytea"},
      {"a byte short", "substring(data FROM 1 FOR 31)"},
      {"4 MB long", "data || convert_to(repeat('A', 4000000), 'UTF8')"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The third record in key 0's order (Xe$Id 3) is the last.
    ASSERT_EQ(raw_->Run("UPDATE " + table + " SET data = " + row.data + " WHERE id = 3"), "");
    auto reads = [&](bool inTransaction) {
      SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
      EXPECT_EQ(on::Get(e(), Find::kEqual, block, 0, Le16(3)).status, 30);
      EXPECT_EQ(on::Get(e(), Find::kGreaterOrEqual, block, 0, Le16(3)).status, 30);
      EXPECT_EQ(on::Get(e(), Find::kGreater, block, 0, Le16(2)).status, 30);
      EXPECT_EQ(on::Get(e(), Find::kLast, block, 0, Le16(0)).status, 30);
      ASSERT_EQ(on::Get(e(), Find::kEqual, block, 0, Le16(1)).status, 0);
      EXPECT_EQ(on::Get(e(), Find::kNext, block, 0, Le16(1)).status, 0);
      EXPECT_EQ(on::Get(e(), Find::kNext, block, 0, Le16(2)).status, 30);
    };
    reads(false);
    ASSERT_EQ(e().Begin(), 0);
    reads(true);
    for (const engine::BatchWrite write : {engine::BatchWrite::kUpdate, engine::BatchWrite::kDelete}) {
      engine::BatchRequest request;
      request.write = write;
      request.block = &block;
      request.value = Le16(3);
      if (write == engine::BatchWrite::kUpdate) request.record = request.asRead = FieldRecord(3, 1, "G");
      std::vector<engine::BatchRequest> requests = {request};
      EXPECT_EQ(e().RunBatch(requests), 30);
    }
    ASSERT_EQ(e().Abort(), 0);
    EXPECT_EQ(raw_->Run("SELECT count(*) FROM " + table), "3");
    ASSERT_EQ(raw_->Run("UPDATE " + table + " SET data = '\\x" + Hex(FieldRecord(3, 1, "F3")) +
                        "'::bytea WHERE id = 3"),
              "");
    EXPECT_EQ(on::Get(e(), Find::kLast, block, 0, Le16(0)).record, FieldRecord(3, 1, "F3"));
  }
  EXPECT_EQ(e().Close(block), 0);
}

TEST_F(ServerEngineTest, CreateMakesTheCatalogOnceAndReplacesAStaleRow) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  // Dropped behind the engine's back: the row stays until the name is made
  // again.
  ASSERT_EQ(raw_->Run("DROP TABLE \"A.DAT\""), "");
  Block block = FreshBlock();
  EXPECT_EQ(e().Open(block, "A.DAT", 0), 12);
  ASSERT_EQ(on::Create(e(), "A.DAT", FieldDdfSpec()), 0);
  ASSERT_EQ(e().Open(block, "A.DAT", 0), 0);
  engine::Layout layout;
  ASSERT_EQ(e().Describe(block, layout), 0);
  EXPECT_EQ(engine::CreateSpecBytes(layout), FieldDdfSpec());
  EXPECT_EQ(e().Close(block), 0);
  EXPECT_EQ(raw_->Run("SELECT count(*) FROM " + Quoted(ServerEngine::kCatalogTable)), "1");
}

// A creating transaction takes its creates with it: its tables are there
// once it commits, and gone with an abort, the catalog too. An ordinary
// one still refuses them.
TEST_F(ServerEngineTest, TablesCreatedInACreatingTransactionGoWithIt) {
  const std::string record = std::string("\x01\x00", 2) + std::string(95, 'r');  // file id 1
  ASSERT_EQ(e().Begin(), 0);
  EXPECT_EQ(on::Create(e(), "FILE.DDF", FileDdfSpec()), 41);
  ASSERT_EQ(e().Abort(), 0);

  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "aborted");
    ASSERT_EQ(e().Begin(engine::TransactionMode::kCreate), 0);
    ASSERT_EQ(on::Create(e(), "FILE.DDF", FileDdfSpec()), 0);
    Block block = FreshBlock();
    ASSERT_EQ(e().Open(block, "FILE.DDF", -4), 0);
    ASSERT_EQ(on::Insert(e(), block, record), 0);
    EXPECT_EQ(Tables(), "") << "another session sees nothing before the commit";
    EXPECT_EQ(e().Close(block), 41);
    ASSERT_EQ(commit ? e().End() : e().Abort(), 0);
    ASSERT_EQ(e().Close(block), 0);
    EXPECT_EQ(Tables(), commit ? "FILE.DDF|quillwork_catalog" : "");
  }
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "FILE.DDF", 0), 0);
  EXPECT_EQ(on::Walk(e(), block), std::vector<std::string>{record});
  EXPECT_EQ(e().Close(block), 0);
}

// A creating transaction holds its schema's create lock to its end; the
// dictionaries of other schemas are created meanwhile, and a write there
// does not wait for it either.
TEST_F(ServerEngineTest, ACreatingTransactionKeepsNoOtherSchemaWaiting) {
  ASSERT_EQ(e().Begin(engine::TransactionMode::kCreate), 0);
  ASSERT_EQ(on::Create(e(), "FILE.DDF", FileDdfSpec()), 0);
  qw::testing::TestSchema other;
  std::unique_ptr<ServerEngine> theirs = other.Connect();
  theirs->SetBusyTimeout(100);
  EXPECT_EQ(on::Create(*theirs, "FILE.DDF", FileDdfSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(theirs->Open(block, "FILE.DDF", 0), 0);
  ASSERT_EQ(theirs->Begin(), 0);
  EXPECT_EQ(on::Insert(*theirs, block, std::string("\x01\x00", 2) + std::string(95, 'r')), 0);
  EXPECT_EQ(theirs->End(), 0);
  EXPECT_EQ(theirs->Close(block), 0);
  ASSERT_EQ(e().Abort(), 0);
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Round trips of a walk.

// A walk of 300 records takes one round trip a record outside a transaction;
// inside one its Gets Next read ahead, 2, 4, ... up to 256 rows a fetch,
// until the transaction writes to the file; a write to another file leaves
// them.
TEST_F(ServerEngineTest, AWalkInsideATransactionReadsAheadUntilItWritesToTheFile) {
  constexpr int kRecords = 300;
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  ASSERT_EQ(on::Create(e(), "B.DAT", StreamSpec()), 0);
  Block a = FreshBlock();
  Block b = FreshBlock();
  ASSERT_EQ(e().Open(a, "A.DAT", 0), 0);
  ASSERT_EQ(e().Open(b, "B.DAT", 0), 0);
  ASSERT_EQ(e().Begin(), 0);
  for (std::uint32_t id = 1; id <= kRecords; ++id) {
    ASSERT_EQ(on::Insert(e(), a, StreamRecord(id, id)), 0);
  }
  ASSERT_EQ(e().End(), 0);
  enum class Write { kNone, kThisFile, kOtherFile };
  const struct {
    const char* name;
    std::optional<engine::TransactionMode> mode;
    Write write;  // after every tenth record
    long trips;   // of the walk's Gets, and of its writes
  } cases[] = {
      {"outside a transaction", std::nullopt, Write::kNone, kRecords + 1},
      {"in a read transaction", engine::TransactionMode::kRead, Write::kNone, 1 + 8},
      {"in a write transaction", engine::TransactionMode::kWrite, Write::kNone, 1 + 8},
      // A write ends the window: the next Get Next fetches 2 again, so each
      // ten records take three fetches and the write; the last finds none.
      {"writing to the file", engine::TransactionMode::kWrite, Write::kThisFile,
       1 + 30 * (3 + 1) + 1},
      {"writing to another file", engine::TransactionMode::kWrite, Write::kOtherFile, 1 + 8 + 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      ASSERT_EQ(e().Begin(*c.mode), 0);
    }
    const long before = e().RoundTrips();
    std::vector<std::uint32_t> ids;
    GetResult r = on::Get(e(), Find::kGreaterOrEqual, a, 0, Le32(0));
    while (r.status == 0) {
      ids.push_back(StreamId(r.record));
      if (ids.back() % 10 == 0 && c.write == Write::kThisFile) {
        ASSERT_EQ(on::Update(e(), a, StreamRecord(ids.back(), 7)), 0);
      } else if (ids.back() % 10 == 0 && c.write == Write::kOtherFile) {
        ASSERT_EQ(on::Insert(e(), b, StreamRecord(ids.back(), 7)), 0);
      }
      r = on::Get(e(), Find::kNext, a, 0, r.key);
    }
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(e().RoundTrips() - before, c.trips);
    EXPECT_EQ(ids.size(), std::size_t{kRecords});
    if (c.mode) {
      ASSERT_EQ(e().Abort(), 0);
    }
  }
}

// A broken connection and an interrupted statement.

// Ends every session of the test's schema but the raw connection's, and
// waits until they are gone. A session whose client has just closed it may
// be ending by itself meanwhile, and is then no longer there to be ended:
// what counts is that none is left.
void EndTheSessions(qw::testing::RawConnection& raw, const std::string& application) {
  const std::string others = "FROM pg_catalog.pg_stat_activity WHERE application_name = $1 AND pid <> pg_catalog.pg_backend_pid()";
  raw.Query("SELECT count(pg_catalog.pg_terminate_backend(pid)) " + others, application);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string left;
  while ((left = raw.Query("SELECT count(*) " + others, application)) != "0" &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(left, "0") << "a session outlived its end";
}

TEST_F(ServerEngineTest, ABrokenConnectionInsideATransactionAnswersServerErrorUntilItIsOver) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "A.DAT", 0), 0);
  ASSERT_EQ(on::Insert(e(), block, StreamRecord(1, 1)), 0);
  ASSERT_EQ(e().Begin(), 0);
  ASSERT_EQ(on::Insert(e(), block, StreamRecord(2, 2)), 0);
  ASSERT_NO_FATAL_FAILURE(EndTheSessions(*raw_, schema_->name()));
  EXPECT_EQ(on::Insert(e(), block, StreamRecord(3, 3)), 91);
  EXPECT_FALSE(e().message().empty());
  EXPECT_EQ(on::Get(e(), Find::kEqual, block, 0, Le32(1)).status, 91);
  EXPECT_EQ(e().Close(block), 41) << "still inside the transaction";
  EXPECT_FALSE(e().TakeReconnected());
  EXPECT_EQ(e().End(), 91);

  // Over: the next call connects again, and the block is still open. The
  // server undid the transaction.
  EXPECT_EQ(on::Walk(e(), block), std::vector<std::string>{StreamRecord(1, 1)});
  EXPECT_TRUE(e().TakeReconnected());
  EXPECT_FALSE(e().TakeReconnected()) << "told once";
  EXPECT_EQ(e().Close(block), 0);
}

// A connection that breaks while no transaction runs, met by each kind of
// call: the connection is made again, the open's lock taken again, and a
// call that changes nothing runs again; a write answers 91 (it may or may
// not have reached the server), and the call after it goes on.
TEST_F(ServerEngineTest, ABrokenConnectionOutsideATransactionIsMadeAgain) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  struct Case {
    const char* name;
    std::function<void(Block&)> after;  // the calls after the break
    std::vector<std::string> records;   // A.DAT then
  };
  const Case cases[] = {
      {"a Get goes on from the position",
       [&](Block& block) {
         const GetResult next = on::Get(e(), Find::kNext, block, 0, Le32(1));
         EXPECT_EQ(next.status, 0);
         EXPECT_EQ(next.record, StreamRecord(2, 2));
       },
       {StreamRecord(1, 1), StreamRecord(2, 2)}},
      {"a Begin begins",
       [&](Block& block) {
         ASSERT_EQ(e().Begin(), 0);
         ASSERT_EQ(on::Insert(e(), block, StreamRecord(3, 3)), 0);
         EXPECT_EQ(e().End(), 0);
       },
       {StreamRecord(1, 1), StreamRecord(2, 2), StreamRecord(3, 3)}},
      {"an Insert answers 91, the next call connects",
       [&](Block& block) {
         EXPECT_EQ(on::Insert(e(), block, StreamRecord(3, 3)), 91);
         EXPECT_EQ(on::Insert(e(), block, StreamRecord(4, 4)), 0);
       },
       {StreamRecord(1, 1), StreamRecord(2, 2), StreamRecord(4, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = FreshBlock();
    ASSERT_EQ(e().Open(block, "A.DAT", -4), 0);
    ASSERT_EQ(on::Insert(e(), block, StreamRecord(1, 1)), 0);
    ASSERT_EQ(on::Insert(e(), block, StreamRecord(2, 2)), 0);
    ASSERT_EQ(on::Get(e(), Find::kEqual, block, 0, Le32(1)).status, 0);
    ASSERT_NO_FATAL_FAILURE(EndTheSessions(*raw_, schema_->name()));
    c.after(block);
    EXPECT_TRUE(e().TakeReconnected());
    auto other = schema_->Connect();
    Block theirs = FreshBlock();
    EXPECT_EQ(other->Open(theirs, "A.DAT", -2), 85) << "the exclusive open holds again";
    EXPECT_EQ(on::Walk(e(), block), c.records);
    EXPECT_EQ(e().Close(block), 0);
    ASSERT_EQ(raw_->Run("DELETE FROM \"A.DAT\""), "");
  }
}

// A connection that cannot be made again: every later call answers 91.
TEST_F(ServerEngineTest, AConnectionThatCannotBeMadeAgainAnswersServerError) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "A.DAT", 0), 0);
  ASSERT_EQ(on::Insert(e(), block, StreamRecord(1, 1)), 0);
  ASSERT_NO_FATAL_FAILURE(EndTheSessions(*raw_, schema_->name()));
  // Meanwhile another client opens the file exclusively.
  auto other = schema_->Connect();
  Block theirs = FreshBlock();
  ASSERT_EQ(other->Open(theirs, "A.DAT", -4), 0);
  EXPECT_EQ(on::Get(e(), Find::kEqual, block, 0, Le32(1)).status, 91);
  EXPECT_FALSE(e().TakeReconnected());
  EXPECT_EQ(other->Close(theirs), 0);
  EXPECT_EQ(on::Get(e(), Find::kEqual, block, 0, Le32(1)).status, 91) << "tried once";
  EXPECT_EQ(e().Begin(), 91);
  EXPECT_EQ(e().Close(block), 0);
}

// A statement the server cancels on its own (the session's
// statement_timeout, shorter than the busy timeout) while it waits for a
// row lock answers 97, inside a transaction too, which it undoes.
TEST_F(ServerEngineTest, AStatementTheServerTimesOutAnswersStatementTimeout) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  Block block = FreshBlock();
  ASSERT_EQ(e().Open(block, "A.DAT", 0), 0);
  ASSERT_EQ(on::Insert(e(), block, StreamRecord(1, 1)), 0);
  ASSERT_EQ(e().Close(block), 0);
  ServerEngine::Connected timed = ServerEngine::Connect("options='-csearch_path=" + schema_->name() +
                                                        " -cstatement_timeout=200' application_name=" + schema_->name());
  ASSERT_EQ(timed.status, 0) << timed.message;
  ServerEngine& t = *timed.engine;
  t.SetBusyTimeout(60000);
  ASSERT_EQ(t.Open(block, "A.DAT", 0), 0);
  ASSERT_EQ(raw_->Run("BEGIN"), "");
  ASSERT_NE(raw_->Run("SELECT id FROM \"A.DAT\" FOR UPDATE"), "");
  ASSERT_EQ(on::Get(t, Find::kEqual, block, 0, Le32(1)).status, 0);
  EXPECT_EQ(on::Update(t, block, StreamRecord(1, 2)), 97);
  ASSERT_EQ(t.Begin(), 0);
  ASSERT_EQ(on::Get(t, Find::kEqual, block, 0, Le32(1)).status, 0);
  EXPECT_EQ(t.Delete(block), 97);
  EXPECT_EQ(on::Get(t, Find::kEqual, block, 0, Le32(1)).status, 36) << "the transaction is undone";
  EXPECT_EQ(t.End(), 36);
  ASSERT_EQ(raw_->Run("ROLLBACK"), "");
  EXPECT_EQ(on::Walk(t, block), std::vector<std::string>{StreamRecord(1, 1)});
  EXPECT_EQ(t.Close(block), 0);
}

bool Always() { return true; }

// A session on a path to the server that the test can stall, in a write
// transaction, with record 1 of A.DAT row-locked by another client on a
// path of its own (not in a write transaction of the engine's: that would
// keep this one's Begin waiting). Waits take a minute unless cut short.
class ServerStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    proxy_ = std::make_unique<StallingProxy>();
    ServerEngine::Connected mine = ServerEngine::Connect(schema_->Conninfo() + " host=" + proxy_->Host());
    ASSERT_EQ(mine.status, 0) << mine.message;
    engine_ = std::move(mine.engine);
    ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
    ASSERT_EQ(e().Open(block_, "A.DAT", 0), 0);
    ASSERT_EQ(on::Insert(e(), block_, StreamRecord(1, 1)), 0);
    holder_ = schema_->Raw();
    ASSERT_EQ(holder_->Run("BEGIN"), "");
    ASSERT_NE(holder_->Run("SELECT id FROM \"A.DAT\" ORDER BY id LIMIT 1 FOR UPDATE"), "");
    e().SetBusyTimeout(60000);
    ASSERT_EQ(e().Begin(), 0);
  }

  ServerEngine& e() { return *engine_; }

  // Seen from a new session, A.DAT holds record 1 as it was: the server
  // undid the stalled session's transaction.
  void ExpectUndone() {
    std::unique_ptr<ServerEngine> again = schema_->Connect();
    Block block = FreshBlock();
    ASSERT_EQ(again->Open(block, "A.DAT", 0), 0);
    EXPECT_EQ(on::Walk(*again, block), std::vector<std::string>{StreamRecord(1, 1)});
    EXPECT_EQ(again->Close(block), 0);
  }

  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<StallingProxy> proxy_;  // made once a server is there
  std::unique_ptr<ServerEngine> engine_;
  Block block_ = FreshBlock();
  std::unique_ptr<RawConnection> holder_;
};

// The proxy the check stalls before it first answers true.
StallingProxy* stallFirst = nullptr;

bool StallThenStop() {
  if (stallFirst != nullptr) stallFirst->Stall();
  stallFirst = nullptr;
  return true;
}

// The path to the server stalls while a statement of a transaction waits
// for a lock: the cancel gets no answer, and about a second later the
// statement is given up, 95, the connection counted broken. Once the
// connection closes the server undoes the transaction.
TEST_F(ServerStallTest, AStatementCancelledOnAStalledPathIsGivenUp) {
  ASSERT_EQ(on::Insert(e(), block_, StreamRecord(2, 2)), 0);
  ASSERT_EQ(on::Get(e(), Find::kEqual, block_, 0, Le32(1)).status, 0);
  stallFirst = proxy_.get();
  e().SetInterruptCheck(&StallThenStop);
  EXPECT_EQ(on::Update(e(), block_, StreamRecord(1, 20)), 95);
  EXPECT_NE(on::Insert(e(), block_, StreamRecord(3, 3)), 0);
  e().SetInterruptCheck(nullptr);
  engine_.reset();

  ASSERT_EQ(holder_->Run("ROLLBACK"), "");
  holder_.reset();
  proxy_->Close();
  RawConnection watcher;
  auto sessions = [&] {
    return watcher.Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1",
                         schema_->name());
  };
  for (int i = 0; i < 2000 && sessions() != "0"; ++i) {
    watcher.Run("SELECT pg_catalog.pg_sleep(0.01)");
  }
  ASSERT_EQ(sessions(), "0") << "the stalled session stayed";
  ExpectUndone();
}

// What the check below does on its first call: holds the cancel it asks
// for at the proxy and lets the statement's wait end by itself.
StallingProxy* holdCancels = nullptr;
RawConnection* letGo = nullptr;

bool HoldTheCancelAndLetGo() {
  if (holdCancels != nullptr) holdCancels->HoldNewConnections();
  if (letGo != nullptr) letGo->Run("ROLLBACK");
  holdCancels = nullptr;
  letGo = nullptr;
  return true;
}

// A cancel asked for during a statement that then ends by itself is still
// on its way: the next statement must not meet it (the server would cancel
// that one). The session waits for its delivery about a second and gives
// the connection up when it does not come; the server undoes the
// transaction.
TEST_F(ServerStallTest, AStatementWaitsForItsCancelToArriveBeforeTheNextOne) {
  ASSERT_EQ(on::Get(e(), Find::kEqual, block_, 0, Le32(1)).status, 0);
  holdCancels = proxy_.get();
  letGo = holder_.get();
  e().SetInterruptCheck(&HoldTheCancelAndLetGo);
  EXPECT_EQ(on::Update(e(), block_, StreamRecord(1, 20)), 95) << "its cancel never came";
  e().SetInterruptCheck(nullptr);
  proxy_->Release();
  EXPECT_NE(e().End(), 0) << "the connection was given up";
  engine_.reset();
  ExpectUndone();
}

TEST_F(ServerEngineTest, TheInterruptCheckCancelsAWaitingStatement) {
  ASSERT_EQ(on::Create(e(), "A.DAT", StreamSpec()), 0);
  Block mine = FreshBlock();
  ASSERT_EQ(e().Open(mine, "A.DAT", 0), 0);
  ASSERT_EQ(on::Insert(e(), mine, StreamRecord(1, 1)), 0);
  ASSERT_EQ(on::Insert(e(), mine, StreamRecord(2, 2)), 0);
  // Another client holds record 1's row lock in its transaction, and a
  // third one runs a write transaction.
  auto holder = schema_->Raw();
  ASSERT_EQ(holder->Run("BEGIN"), "");
  ASSERT_NE(holder->Run("SELECT id FROM \"A.DAT\" ORDER BY id LIMIT 1 FOR UPDATE"), "");
  auto writer = schema_->Connect();
  Block theirs = FreshBlock();
  ASSERT_EQ(writer->Open(theirs, "A.DAT", 0), 0);
  ASSERT_EQ(writer->Begin(), 0);

  // Waiting for either would take a minute; the check ends the wait.
  e().SetBusyTimeout(60000);
  e().SetInterruptCheck(&Always);
  ASSERT_EQ(on::Get(e(), Find::kEqual, mine, 0, Le32(1)).status, 0) << "reads do not wait";
  EXPECT_EQ(on::Update(e(), mine, StreamRecord(1, 20)), 95);
  EXPECT_EQ(e().Begin(), 95) << "the wait for the other write transaction";
  ASSERT_EQ(writer->End(), 0);
  ASSERT_EQ(e().Begin(), 0);
  ASSERT_EQ(on::Get(e(), Find::kEqual, mine, 0, Le32(2)).status, 0);
  ASSERT_EQ(on::Update(e(), mine, StreamRecord(2, 20)), 0);
  ASSERT_EQ(on::Get(e(), Find::kEqual, mine, 0, Le32(1)).status, 0);
  EXPECT_EQ(e().Delete(mine), 95);
  EXPECT_EQ(on::Get(e(), Find::kEqual, mine, 0, Le32(2)).status, 36) << "the transaction is undone";
  EXPECT_EQ(e().End(), 36);
  e().SetInterruptCheck(nullptr);
  e().SetBusyTimeout(engine::kDefaultBusyTimeoutMs);

  ASSERT_EQ(holder->Run("ROLLBACK"), "");
  EXPECT_EQ(on::Walk(e(), mine),
            (std::vector<std::string>{StreamRecord(1, 1), StreamRecord(2, 2)}));
  EXPECT_EQ(e().Close(mine), 0);
}


}  // namespace
}  // namespace qw::testing
