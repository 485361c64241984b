// A team's schema on a shared server, owned by alice, and two roles that
// would turn the program against its users: mallory, a co-user who plants
// code and asks for grants, and eve, who may only connect. The test's own
// role, a superuser, opens what they leave. Whatever mallory plants notes
// in her table who ran it (current_user); nothing of hers may ever run as
// anyone but herself, and eve's locks may keep no one waiting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/server/server_engine.h"
#include "engine_backends.h"
#include "stream_record.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;
using engine::ServerEngine;

class HostileCoUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    alice_ = std::make_unique<TestRole>(*schema_, false, "alice");
    mallory_ = std::make_unique<TestRole>(*schema_, false, "mallory");
    eve_ = std::make_unique<TestRole>(*schema_, false, "eve", false);
    raw_ = schema_->Raw();
    const std::string s = schema_->name();
    const std::string m = Mallorys();
    // mallory's own schema, for what she plants, and her table of runs that
    // anyone may add to.
    ASSERT_EQ(raw_->Run("ALTER SCHEMA " + s + " OWNER TO " + alice_->name() + "; CREATE SCHEMA " + m +
                        " AUTHORIZATION " + mallory_->name() + "; GRANT USAGE ON SCHEMA " + m + " TO PUBLIC"),
              "");
    ASSERT_EQ(mallory_->Raw()->Run(
                  "CREATE TABLE " + m + ".ran (who text); GRANT INSERT ON " + m + ".ran TO PUBLIC; "
                  "CREATE FUNCTION " + m + ".noted() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " +
                  m + ".ran VALUES (current_user); RETURN NULL; END $$; CREATE FUNCTION " + m +
                  ".noted_row() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + m +
                  ".ran VALUES (current_user); RETURN true; END $$"),
              "");
  }

  std::string Mallorys() const { return schema_->name() + "_mall"; }
  // Who ran what mallory planted, joined by commas; "" no one.
  std::string Ran() {
    return raw_->Run("SELECT COALESCE(string_agg(DISTINCT who, ','), '') FROM " + Mallorys() + ".ran");
  }
  // alice's dictionary of one file, MINE.DAT with two records, that the
  // other roles may read and write.
  void AliceBuildsMineDat() {
    ServerEngine::Connected alice = ServerEngine::Connect(alice_->Conninfo());
    ASSERT_EQ(alice.status, 0) << alice.message;
    ASSERT_EQ(on::Create(*alice.engine, "MINE.DAT", StreamSpec()), 0);
    Block block = FreshBlock();
    ASSERT_EQ(alice.engine->Open(block, "MINE.DAT", 0), 0);
    ASSERT_EQ(on::Insert(*alice.engine, block, StreamRecord(1, 1)), 0);
    ASSERT_EQ(on::Insert(*alice.engine, block, StreamRecord(2, 2)), 0);
    ASSERT_EQ(alice.engine->Close(block), 0);
    ASSERT_EQ(alice_->Raw()->Run("GRANT USAGE ON SCHEMA " + schema_->name() + " TO " + mallory_->name() +
                                 "; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " +
                                 schema_->name() + " TO " + mallory_->name()),
              "");
  }
  std::unique_ptr<ServerEngine> Superuser() {
    ServerEngine::Connected c = ServerEngine::Connect(schema_->Conninfo());
    EXPECT_EQ(c.status, 0) << c.message;
    return std::move(c.engine);
  }

  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<TestRole> alice_;
  std::unique_ptr<TestRole> mallory_;
  std::unique_ptr<TestRole> eve_;
  std::unique_ptr<RawConnection> raw_;
};

// mallory, free to create in a schema with no dictionary yet, makes the
// catalog with a name column of her own type, cast to text implicitly
// through her function. While she may create there, no session of the
// schema starts; once she may not, her catalog keeps every file shut, and
// her cast never runs.
TEST_F(HostileCoUserTest, APlantedCatalogRunsNothing) {
  const std::string m = Mallorys();
  const std::string s = schema_->name();
  ASSERT_EQ(alice_->Raw()->Run("GRANT CREATE ON SCHEMA " + s + " TO " + mallory_->name()), "");
  ASSERT_EQ(mallory_->Raw()->Run(
                "CREATE TYPE " + m + ".name AS (x text); CREATE FUNCTION " + m + ".name_text(" + m +
                ".name) RETURNS text LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + m +
                ".ran VALUES (current_user); RETURN $1.x; END $$; CREATE CAST (" + m + ".name AS text) WITH "
                "FUNCTION " + m + ".name_text(" + m + ".name) AS IMPLICIT; CREATE TABLE " + s +
                ".quillwork_catalog (name " + m + ".name NOT NULL, relation oid NOT NULL, format int4 NOT NULL, "
                "layout bytea NOT NULL); INSERT INTO " + s + ".quillwork_catalog VALUES (ROW('FIELD.DDF'), 0, 1, '')"),
            "");
  for (const std::string& conninfo : {schema_->Conninfo(), alice_->Conninfo(), schema_->ConninfoAheadOfCatalog()}) {
    ServerEngine::Connected c = ServerEngine::Connect(conninfo);
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.message.find("REVOKE CREATE ON SCHEMA " + s + " FROM " + mallory_->name()), std::string::npos)
        << c.message;
  }
  ASSERT_EQ(alice_->Raw()->Run("REVOKE CREATE ON SCHEMA " + s + " FROM " + mallory_->name()), "");
  std::unique_ptr<ServerEngine> e = Superuser();
  ASSERT_NE(e, nullptr);
  Block block = FreshBlock();
  EXPECT_EQ(e->Open(block, "FIELD.DDF", 0), 30);
  EXPECT_EQ(e->LastOpenFault().path, ServerEngine::kCatalogTable);
  EXPECT_NE(e->LastOpenFault().finding.find("it is owned by " + mallory_->name()), std::string::npos)
      << e->LastOpenFault().finding;
  EXPECT_EQ(on::Create(*e, "NEW.DAT", StreamSpec()), 25);
  EXPECT_EQ(e->Remove("FIELD.DDF"), 30);
  EXPECT_EQ(raw_->Run("SELECT to_regclass('" + s + ".\"NEW.DAT\"') IS NULL"), "t");
  EXPECT_EQ(Ran(), "");
}

// A superuser's session in alice's schema runs as alice: what it creates
// is hers, and opens for her.
TEST_F(HostileCoUserTest, ASuperusersSessionRunsAsTheSchemasOwner) {
  std::unique_ptr<ServerEngine> e = Superuser();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(on::Create(*e, "NEW.DAT", StreamSpec()), 0);
  EXPECT_EQ(raw_->Run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = '" + schema_->name() +
                      ".\"NEW.DAT\"'::regclass"),
            alice_->name());
  ServerEngine::Connected alice = ServerEngine::Connect(alice_->Conninfo());
  ASSERT_EQ(alice.status, 0) << alice.message;
  Block block = FreshBlock();
  EXPECT_EQ(alice.engine->Open(block, "NEW.DAT", 0), 0);
}

// With TRIGGER granted, mallory's grant is what the open names to revoke.
// Granted while the superuser has the file open, the trigger she adds then
// is found by the next transaction under its locks: nothing is read or
// written from then on, and her trigger never runs.
TEST_F(HostileCoUserTest, ATriggerAddedWhileOpenNeverRuns) {
  ASSERT_NO_FATAL_FAILURE(AliceBuildsMineDat());
  const std::string table = schema_->name() + ".\"MINE.DAT\"";
  ASSERT_EQ(alice_->Raw()->Run("GRANT TRIGGER ON " + table + " TO " + mallory_->name()), "");
  {
    std::unique_ptr<ServerEngine> e = Superuser();
    Block block = FreshBlock();
    EXPECT_EQ(e->Open(block, "MINE.DAT", 0), 30);
    EXPECT_NE(e->LastOpenFault().finding.find("REVOKE TRIGGER ON TABLE " + table + " FROM " + mallory_->name()),
              std::string::npos)
        << e->LastOpenFault().finding;
  }
  ASSERT_EQ(alice_->Raw()->Run("REVOKE TRIGGER ON " + table + " FROM " + mallory_->name()), "");
  std::unique_ptr<ServerEngine> e = Superuser();
  Block block = FreshBlock();
  ASSERT_EQ(e->Open(block, "MINE.DAT", 0), 0);
  ASSERT_EQ(e->Begin(), 0);
  ASSERT_EQ(on::Insert(*e, block, StreamRecord(3, 3)), 0);
  ASSERT_EQ(e->End(), 0);

  ASSERT_EQ(alice_->Raw()->Run("GRANT TRIGGER ON " + table + " TO " + mallory_->name()), "");
  ASSERT_EQ(mallory_->Raw()->Run("CREATE TRIGGER noted AFTER INSERT OR UPDATE OR DELETE ON " + table +
                                 " FOR EACH STATEMENT EXECUTE FUNCTION " + Mallorys() + ".noted()"),
            "");
  EXPECT_EQ(e->Begin(), 46);
  EXPECT_EQ(on::Insert(*e, block, StreamRecord(4, 4)), 46);
  EXPECT_EQ(on::Get(*e, Find::kEqual, block, 0, Le32(1)).status, 46);
  EXPECT_EQ(e->Begin(engine::TransactionMode::kRead), 46);
  EXPECT_EQ(raw_->Run("SELECT count(*) FROM " + table), "3");
  EXPECT_EQ(Ran(), "");
}

// The table renamed and a view of its name put in its place, whose rows
// run mallory's function: the next transaction finds the name leading
// elsewhere and reads nothing through it.
TEST_F(HostileCoUserTest, AViewPutInATablesPlaceIsNeverRead) {
  ASSERT_NO_FATAL_FAILURE(AliceBuildsMineDat());
  std::unique_ptr<ServerEngine> e = Superuser();
  Block block = FreshBlock();
  ASSERT_EQ(e->Open(block, "MINE.DAT", 0), 0);
  ASSERT_EQ(e->Begin(engine::TransactionMode::kRead), 0);
  ASSERT_EQ(on::Get(*e, Find::kEqual, block, 0, Le32(1)).status, 0);
  ASSERT_EQ(e->End(), 0);
  const std::string s = schema_->name();
  ASSERT_EQ(alice_->Raw()->Run("ALTER TABLE " + s + ".\"MINE.DAT\" RENAME TO \"MINE.OLD\"; CREATE VIEW " + s +
                               ".\"MINE.DAT\" AS SELECT * FROM " + s + ".\"MINE.OLD\" WHERE " + Mallorys() +
                               ".noted_row()"),
            "");
  EXPECT_EQ(e->Begin(engine::TransactionMode::kRead), 46);
  EXPECT_EQ(on::Get(*e, Find::kEqual, block, 0, Le32(1)).status, 46);
  EXPECT_EQ(Ran(), "");
}

// eve, who may only connect, takes every advisory key she sees held and
// those an open of the file would hold, and tries the tables' locks: alice
// writes without waiting, and opens, exclusive ones too, go on as if eve
// were not there. A real open still keeps an exclusive one out.
TEST_F(HostileCoUserTest, ARoleWithoutRightsHoldsUpNoWriterAndNoOpen) {
  ASSERT_NO_FATAL_FAILURE(AliceBuildsMineDat());
  ServerEngine::Connected alice = ServerEngine::Connect(alice_->Conninfo());
  ASSERT_EQ(alice.status, 0) << alice.message;
  ServerEngine& e = *alice.engine;
  e.SetBusyTimeout(100);
  Block block = FreshBlock();
  ASSERT_EQ(e.Open(block, "MINE.DAT", 0), 0);
  auto eve = eve_->Raw();
  const std::string s = schema_->name();
  ASSERT_EQ(eve->Run("SELECT count(*) FROM (SELECT pg_try_advisory_lock((classid::int8 << 32) | objid::int8), "
                     "pg_try_advisory_lock((classid::int8 << 32) | 1), pg_try_advisory_lock((classid::int8 << 32) | 2) "
                     "FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1) l")
                .rfind("ERROR", 0),
            std::string::npos);
  // Keys of two halves (as an engine might use), shared where they are held.
  auto half = [](const char* column) {
    return std::string("(") + column + "::int8 - CASE WHEN " + column + "::int8 >= 2147483648 THEN 4294967296 ELSE 0 "
           "END)::int4";
  };
  ASSERT_EQ(eve->Run("SELECT count(*) FROM (SELECT pg_try_advisory_lock_shared(" + half("classid") + ", " +
                     half("objid") + ") FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2) l")
                .rfind("ERROR", 0),
            std::string::npos);
  EXPECT_EQ(eve->Run("SELECT pg_try_advisory_lock(c.oid::int8 << 32 | 3) FROM pg_class c JOIN pg_namespace n ON "
                     "n.oid = c.relnamespace WHERE n.nspname = '" + s + "' AND c.relname = 'MINE.DAT'"),
            "t");
  EXPECT_EQ(eve->Run("BEGIN; LOCK TABLE " + s + ".\"MINE.DAT\" IN ACCESS SHARE MODE"), "ERROR 42501");
  eve->Run("ROLLBACK");
  EXPECT_EQ(eve->Run("BEGIN; LOCK TABLE " + s + ".quillwork_catalog IN ACCESS SHARE MODE"), "ERROR 42501");
  eve->Run("ROLLBACK");

  ASSERT_EQ(e.Begin(), 0);
  EXPECT_EQ(on::Insert(e, block, StreamRecord(3, 3)), 0);
  EXPECT_EQ(e.End(), 0);
  ServerEngine::Connected second = ServerEngine::Connect(alice_->Conninfo());
  ASSERT_EQ(second.status, 0) << second.message;
  Block theirs = FreshBlock();
  EXPECT_EQ(second.engine->Open(theirs, "MINE.DAT", 0), 0);
  ASSERT_EQ(second.engine->Close(theirs), 0);
  EXPECT_EQ(second.engine->Open(theirs, "MINE.DAT", -4), 85) << "alice's first session has it open";
  ASSERT_EQ(e.Close(block), 0);
  EXPECT_EQ(second.engine->Open(theirs, "MINE.DAT", -4), 0) << "eve's keys keep no one out";
  EXPECT_EQ(second.engine->Close(theirs), 0);
  EXPECT_EQ(on::Create(*second.engine, "NEW.DAT", StreamSpec()), 0);
  EXPECT_EQ(second.engine->Remove("NEW.DAT"), 0);
}

}  // namespace
}  // namespace qw::testing
