// What only the server engine has: the connection (unreachable server, no
// schema, a password that never shows), file names as SQL identifiers, the
// catalog that tells its tables from foreign ones, and a connection that
// breaks, a statement that is interrupted or that the server times out.
#include "engine/server_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_backends.h"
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

// The password shows in no message, whatever form it was given in and
// wherever the server's or libpq's text would carry it.
TEST(ServerConnectTest, APasswordIsMaskedInEveryMessage) {
  QW_REQUIRE_TEST_SERVER();
  const std::string secret = "S3cret-Pw";
  struct Case {
    const char* name;
    std::string conninfo;
    Status status;
  };
  const Case cases[] = {
      {"keyword form, database named like it", "dbname=" + secret + " password=" + secret, 20},
      {"URI, encoded", "postgresql://postgres:S3cret%2DPw@/S3cret-Pw?host=" +
                           std::string(std::getenv("PGHOST")), 20},
      {"unreadable string", "password=" + secret + " dbname", 20},
      {"unreadable URI", "postgresql://postgres:" + secret + "@/db?sslmode=nonsense", 20},
      {"no server there", "host=/nonexistent/" + secret + " password=" + secret, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEngine::Connected connected = ServerEngine::Connect(c.conninfo);
    EXPECT_EQ(connected.status, c.status);
    EXPECT_FALSE(connected.message.empty());
    EXPECT_EQ(connected.message.find(secret), std::string::npos) << connected.message;
    EXPECT_EQ(connected.message.find("S3cret%2DPw"), std::string::npos) << connected.message;
    EXPECT_EQ(ServerEngine::MaskedConninfo(c.conninfo).find(secret), std::string::npos);
  }
  EXPECT_EQ(ServerEngine::MaskedConninfo("host=db password=" + secret + " user=ana"),
            "user=ana password=******** host=db");

  // Connected (the test server trusts its users and ignores it), the
  // failures of later calls hide it as well.
  TestSchema schema;
  ServerEngine::Connected connected =
      ServerEngine::Connect(schema.Conninfo() + " password=" + secret);
  ASSERT_EQ(connected.status, 0) << connected.message;
  ServerEngine& e = *connected.engine;
  RawConnection raw(schema.Conninfo());
  ASSERT_EQ(raw.Run("CREATE TABLE \"" + secret + "\" (a integer)"), "");
  ASSERT_EQ(on::Create(e, secret, FileDdfSpec()), 25);
  EXPECT_NE(e.message().find("already exists"), std::string::npos) << e.message();
  EXPECT_EQ(e.message().find(secret), std::string::npos) << e.message();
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
  EXPECT_EQ(raw_->Query("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                        "WHERE l.locktype = 'advisory' AND a.application_name = $1",
                        schema_->name()), "1");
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

// ---------------------------------------------------------------------------
// A broken connection and an interrupted statement.

// Ends every session of the test's schema but the raw connection's, and
// waits until they are gone.
void EndTheSessions(qw::testing::RawConnection& raw, const std::string& application) {
  ASSERT_EQ(raw.Query("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                      "WHERE application_name = $1 AND pid <> pg_backend_pid()",
                      application),
            "t");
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
