// quillwork-dump --server: the dictionary that the program keeps on a
// server, dumped and checked as the same dictionary in files is.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "dictionary/dictionary_check.h"
#include "dictionary/record_manager.h"
#include "dump_tool.h"
#include "test_files.h"
#include "test_server.h"

namespace qw::testing {
namespace {

// Single quotes for the shell; the text has none of its own.
std::string Word(const std::string& text) { return "'" + text + "'"; }

// A fresh schema with the seeded dictionary in it, built through the call
// layer on the server's engine.
class OnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    UseRecordEngine(schema_->Connect());
    BuildSeededDictionary([](const char* name) { return std::string(name); });
  }
  void TearDown() override { UseRecordEngine(nullptr); }

  std::string Server() const { return "--server " + Word(schema_->Conninfo()); }

  std::unique_ptr<TestSchema> schema_;  // made once the server is known to be there
};

TEST_F(OnServer, ATableDumpsAsTheSameFileDoesAndTheDictionaryChecks) {
  TempDir dir;
  UseRecordEngine(nullptr);
  BuildSeededDictionary([&](const char* name) { return dir.File(name); });
  for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"}) {
    SCOPED_TRACE(name);
    const ToolRun local = RunTool(Word(dir.File(name)));
    const ToolRun server = RunTool(Server() + " " + name);
    ASSERT_EQ(local.exitStatus, 0) << local.err;
    EXPECT_EQ(server.exitStatus, 0) << server.err;
    EXPECT_EQ(server.out, local.out);
  }
  // The option may stand before or after --check, its value apart or after "=".
  for (const std::string& args : {Server() + " --check", "--check " + Server(),
                                  "--check --server=" + Word(schema_->Conninfo())}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitStatus, 0) << args << "\n" << run.out << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// --check and --json read the dictionary in one read transaction, where
// the server reads ahead: 1,000 field records more take a few round trips
// more, not 1,000.
TEST_F(OnServer, ReadingTheDictionaryTakesAFewRoundTripsMoreForAThousandFields) {
  auto readTrips = [&] {
    auto engine = schema_->Connect();
    const engine::ServerEngine* reader = engine.get();
    UseRecordEngine(std::move(engine));
    DictionaryRecords records;
    std::vector<std::string> faults;
    const long before = reader->RoundTrips();
    EXPECT_TRUE(ReadDictionary(DictionaryPlace::Server(schema_->Conninfo()), records, faults));
    EXPECT_EQ(faults, std::vector<std::string>{});
    std::cout << records.fields.size() << " field records read in "
              << reader->RoundTrips() - before << " round trips" << std::endl;
    return std::pair{records.fields.size(), reader->RoundTrips() - before};
  };
  const auto [seeded, seededTrips] = readTrips();
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  for (int n = 1; n <= 1000; ++n) {
    const auto id = static_cast<std::uint16_t>(seeded + static_cast<std::size_t>(n));
    ASSERT_EQ(Insert(block, FieldRecord(id, 3, "F" + std::to_string(n))), 0);
  }
  ASSERT_EQ(CloseFile(block), 0);
  const auto [grown, grownTrips] = readTrips();
  EXPECT_EQ(grown, seeded + 1000);
  EXPECT_LE(grownTrips - seededTrips, 10) << "2, 4, ... 256 records a fetch, then 256";
}

TEST_F(OnServer, CheckNamesWhatIsAmissOnTheServer) {
  const struct {
    const char* name;
    const char* sql;  // run in the schema behind the engine's back
    const char* fault;
  } cases[] = {
      {"missing INDEX.DDF", "DROP TABLE \"INDEX.DDF\"; DELETE FROM quillwork_catalog WHERE name = 'INDEX.DDF'",
       "INDEX.DDF: cannot open: 12,FILE NOT FOUND"},
      {"a foreign INDEX.DDF",
       "DROP TABLE \"INDEX.DDF\"; DELETE FROM quillwork_catalog WHERE name = 'INDEX.DDF'; "
       "CREATE TABLE \"INDEX.DDF\" (id integer)",
       "INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"a trigger on INDEX.DDF",
       "CREATE FUNCTION nothing() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$; "
       "CREATE TRIGGER t BEFORE INSERT ON \"INDEX.DDF\" FOR EACH ROW EXECUTE FUNCTION nothing()",
       "INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"a policy on FIELD.DDF", "CREATE POLICY p ON \"FIELD.DDF\" USING (true)",
       "FIELD.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"a gap in the field ids", "DELETE FROM \"FIELD.DDF\" WHERE id = (SELECT min(id) FROM \"FIELD.DDF\")",
       "field ids"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    UseRecordEngine(schema.Connect());
    BuildSeededDictionary([](const char* name) { return std::string(name); });
    UseRecordEngine(nullptr);
    EXPECT_EQ(schema.Raw()->Run(c.sql), "");
    const ToolRun run = RunTool("--check --server " + Word(schema.Conninfo()));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(c.fault), std::string::npos) << run.out << run.err;
  }
}

// A co-user with UPDATE on a table changes a key column and leaves the
// record as it was: the open finds it, and --check names the table and the
// record's row instead of passing it.
TEST_F(OnServer, CheckNamesARecordWhoseKeyColumnDisagreesWithIt) {
  const struct {
    const char* column;  // each key of FIELD.DDF
    const char* row;     // which record's (the seeded file holds two)
  } cases[] = {
      {"k0", "(SELECT min(id) FROM \"FIELD.DDF\")"},
      {"k1", "(SELECT max(id) FROM \"FIELD.DDF\")"},
      {"k2", "(SELECT min(id) FROM \"FIELD.DDF\")"},
      {"k3", "(SELECT max(id) FROM \"FIELD.DDF\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    TestSchema schema;
    UseRecordEngine(schema.Connect());
    BuildSeededDictionary([](const char* name) { return std::string(name); });
    UseRecordEngine(nullptr);
    const std::string column = c.column;
    const std::string changed = schema.Raw()->Run("UPDATE \"FIELD.DDF\" SET " + column + " = " + column +
                                                  " || '\\x00'::bytea WHERE id = " + c.row + " RETURNING id");
    ASSERT_NE(changed, "");
    ASSERT_FALSE(changed.starts_with("ERROR")) << changed;
    const ToolRun run = RunTool("--check --server " + Word(schema.Conninfo()));
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "FIELD.DDF: cannot open: 30,NOT A RECORD FILE (the record of row id " + changed +
                           " disagrees with its key columns)\n");
  }
}

// A key column changed after the open: the reads find it, the record is
// not given and the walk stops with 2, one Get at a time and read ahead in
// a transaction alike.
TEST_F(OnServer, AReadOfARecordWhoseKeyColumnDisagreesWithItAnswers2) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  const std::string changed = schema_->Raw()->Run(
      "UPDATE \"FIELD.DDF\" SET k2 = k2 || '\\x00'::bytea WHERE id = (SELECT max(id) FROM \"FIELD.DDF\") "
      "RETURNING id");
  ASSERT_NE(changed, "");
  ASSERT_FALSE(changed.starts_with("ERROR")) << changed;
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "in a read transaction" : "outside a transaction");
    if (ahead) {
      PositionBlock none = FreshBlock();
      std::string key(2, ' ');
      char data[8] = {};
      std::uint16_t length = 0;
      ASSERT_EQ(CallRecordManager(kOpBeginTransaction, none, data, length, key, kReadTransaction), 0);
    }
    std::vector<std::string> records;
    GetResult r = Get(kOpGetGreaterOrEqual, block, 0, std::string(24, '\0'));
    while (r.status == 0) {
      records.push_back(r.record);
      r = Get(kOpGetNext, block, 0, r.key);
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(records.size(), 1u) << "the seeded file's first record, and not the changed one";
    if (ahead) {
      EXPECT_EQ(Transaction(kOpEndTransaction), 0);
    }
  }
  EXPECT_EQ(CloseFile(block), 0);
}

// --keys reads the server's INDEX.DDF as it reads the file's.
TEST_F(OnServer, CheckKeysFindsAStaleSegmentOnTheServer) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "INDEX.DDF"), 0);
  ASSERT_EQ(Insert(block, IndexRecord({2, 1})), 0);
  ASSERT_EQ(CloseFile(block), 0);
  EXPECT_EQ(RunTool("--check " + Server()).exitStatus, 0);
  const ToolRun run = RunTool("--check --keys " + Server());
  EXPECT_EQ(run.exitStatus, 3) << run.err;
  EXPECT_EQ(run.out, "stale key segments:\nINDEX.DDF segment 2: field 1 belongs to file 1, not file 2\n");
}

// A server that cannot be reached is the record manager inactive, and the
// password of the connection string is never repeated.
TEST_F(OnServer, AServerThatCannotBeReachedIsReportedWithoutThePassword) {
  const ToolRun run = RunTool("--check --server 'host=/nonexistent/qw password=hunter2secret'");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("20,RECORD MANAGER INACTIVE: the server: ")) << run.err;
  EXPECT_EQ(run.err.find("hunter2secret"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qw::testing
