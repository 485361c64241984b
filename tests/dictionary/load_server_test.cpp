// quillwork-load --server: a dictionary in files moved onto a server through
// its text, and replaced there as in files; a first load killed anywhere
// leaves the whole dictionary or no table.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "dictionary/record_manager.h"
#include "dump_tool.h"
#include "load_runs.h"
#include "test_server.h"

namespace qw::testing {
namespace {

// Single quotes for the shell; the text has none of its own.
std::string Word(const std::string& text) { return "'" + text + "'"; }

const char* const kFiles[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

class LoadOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    StoreDictionary([&](const char* name) { return local_.File(name); }, MixedDictionaryRecords());
  }

  std::string Server() const { return "--server " + Word(schema_->Conninfo()); }
  std::string LocalText() const { return RunTool("--json " + Word(local_.path())).out; }

  TempDir local_;
  std::unique_ptr<TestSchema> schema_;  // made once the server is known to be there
};

TEST_F(LoadOnServer, ALocalDictionaryMovesOntoTheServerThroughItsText) {
  const ToolRun moved =
      RunShell(Bounded(QW_DUMP) + " --json " + Word(local_.path()) + " | " + Bounded(QW_LOAD) + " " + Server() + " -");
  EXPECT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_EQ(moved.out,
            "the server's schema: 4 definitions, 19 fields and 10 key segments loaded into new dictionary tables\n");
  EXPECT_EQ(moved.err, "");

  const ToolRun text = RunTool(Server() + " --json");
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_EQ(text.out, LocalText());
  for (const char* name : kFiles) {
    EXPECT_EQ(RunTool(Server() + " " + name).out, RunTool(Word(local_.File(name))).out) << name;
  }
  const ToolRun check = RunTool(Server() + " --check");
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

TEST_F(LoadOnServer, ADictionaryOnTheServerIsReplacedOnlyWhenAskedAndNoOtherClientHasItOpen) {
  UseRecordEngine(schema_->Connect());
  StoreDictionary([](const char* name) { return std::string(name); }, SeedDictionaryRecords());
  const std::string seeded = RunTool(Server() + " --json").out;
  WriteBytes(local_.File("mixed.json"), LocalText());

  const ToolRun refused = RunLoad(Server() + " " + Word(local_.File("mixed.json")));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "the server's schema holds a dictionary already: --replace replaces it\n");

  // This test is the other client.
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  const ToolRun busy = RunLoad("--replace " + Server() + " " + Word(local_.File("mixed.json")));
  EXPECT_EQ(busy.exitStatus, 1);
  EXPECT_EQ(busy.err, "FIELD.DDF: cannot open: 85,FILE IN USE\n");
  ASSERT_EQ(CloseFile(block), 0);
  UseRecordEngine(nullptr);
  EXPECT_EQ(RunTool(Server() + " --json").out, seeded);

  const ToolRun replaced = RunLoad("--replace " + Server() + " " + Word(local_.File("mixed.json")));
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(RunTool(Server() + " --json").out, LocalText());
}

// Operators, functions, aggregates and types of pg_catalog's names planted
// by a co-user in the schema, which comes before pg_catalog on the search
// path: none runs while the tools load, dump, check and replace.
TEST_F(LoadOnServer, NothingPlantedInTheSchemaRunsForEitherTool) {
  TestRole planter(*schema_);
  PlantLookalikes(*schema_, planter);
  ASSERT_EQ(PlantedRuns(*schema_), "");
  const std::string server = "--server " + Word(schema_->ConninfoAheadOfCatalog());
  WriteBytes(local_.File("mixed.json"), LocalText());
  const ToolRun loaded = RunLoad(server + " " + Word(local_.File("mixed.json")));
  EXPECT_EQ(loaded.exitStatus, 0) << loaded.err;
  for (const char* name : kFiles) {
    EXPECT_EQ(RunTool(server + " " + name).out, RunTool(Word(local_.File(name))).out) << name;
  }
  const ToolRun check = RunTool(server + " --check --keys");
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  const ToolRun replaced = RunLoad("--replace " + server + " " + Word(local_.File("mixed.json")));
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(RunTool(server + " --json").out, LocalText());
  EXPECT_EQ(PlantedRuns(*schema_), "");
}

// The tables of the schema: "0" none, "4" the three and the catalog.
std::string TablesOf(const TestSchema& schema) {
  return schema.Raw()->Query(
      "SELECT pg_catalog.count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
      "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind = 'r'",
      schema.name());
}

TEST_F(LoadOnServer, AFirstLoadKilledAnywhereLeavesTheWholeDictionaryOrNoTable) {
  TempDir texts;
  // 6,000 records: a second or two to load on a server.
  WriteBytes(texts.File("large.json"), LargeText(300));
  const std::string loadedText = ReadBytes(texts.File("large.json"));
  std::mt19937 draw(std::random_device{}());
  int killedMidWay = 0;
  // Some are killed in the connect, most in the write, some not at all.
  for (int run = 0; run < 5; ++run) {
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(draw));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
    TestSchema schema;
    // Named, so that the wait below knows its session.
    const std::string killed = "qw_killed_load_" + std::to_string(run);
    const int status = LoadQuitAfter(
        {"--server", schema.Conninfo() + " application_name=" + killed, texts.File("large.json")}, SIGKILL, delay);
    // The server ends the killed client's session once it notices; meanwhile
    // its transaction would keep the next create waiting.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (schema.Raw()->Query("SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity "
                               "WHERE application_name = $1",
                               killed) != "0" &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string tables = TablesOf(schema);
    const bool whole = tables == "4";
    if (status != 0) {
      EXPECT_EQ(status, 128 + SIGKILL);
    }
    const std::string server = "--server " + Word(schema.Conninfo());
    if (whole) {
      EXPECT_EQ(RunTool(server + " --json").out, loadedText);
    } else {
      EXPECT_EQ(tables, "0");
    }

    const ToolRun again = RunLoad(server + " " + Word(texts.File("large.json")));
    if (whole) {
      EXPECT_EQ(again.exitStatus, 1);
      EXPECT_EQ(again.err, "the server's schema holds a dictionary already: --replace replaces it\n");
    } else {
      EXPECT_EQ(again.exitStatus, 0) << again.err;
    }
    EXPECT_EQ(RunTool(server + " --json").out, loadedText);
    EXPECT_EQ(RunTool(server + " --check").exitStatus, 0);
    killedMidWay += whole ? 0 : 1;
  }
  std::printf("%d of 5 first loads were killed before they were done\n", killedMidWay);
}

}  // namespace
}  // namespace qw::testing

namespace qw::testing {
namespace {

// A schema holding a catalog and none of the dictionary's tables: an empty
// catalog of the engine's own is no dictionary, and one the engine cannot
// use is named for what it is, with or without --replace.
TEST_F(LoadOnServer, ACatalogWithoutTheDictionarysTablesIsNoDictionary) {
  WriteBytes(local_.File("mixed.json"), LocalText());
  const std::string ownShape =
      "(name pg_catalog.text PRIMARY KEY, relation pg_catalog.oid NOT NULL, format pg_catalog.int4 NOT NULL, "
      "layout pg_catalog.bytea NOT NULL)";
  const std::string unusable =
      "the server's schema holds quillwork_catalog but no dictionary opens with it: 30,NOT A RECORD FILE "
      "(quillwork_catalog: ";
  const struct {
    const char* name;
    std::string columns;
    bool byCoUser;
    std::string err;  // "" loaded
  } cases[] = {
      {"the owner's empty catalog", ownShape, false, ""},
      {"a catalog of another shape", "(x pg_catalog.int4)", false,
       unusable + "its columns are not the engine's (another column or type, a default, a generated column "
                  "or a collation))\n"},
      {"a co-user's catalog of another shape", "(name pg_catalog.text)", true,
       unusable + "it is owned by CO-USER, not by the schema's owner "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    TestRole planter(schema);
    const std::string plant = "CREATE TABLE " + schema.name() + ".quillwork_catalog " + c.columns;
    ASSERT_EQ(c.byCoUser ? planter.Raw()->Run(plant) : schema.Raw()->Run(plant), "");
    planter.StopCreating();
    const std::string server = "--server " + Word(schema.Conninfo());
    for (const char* replace : {"", "--replace "}) {
      const ToolRun run = RunLoad(replace + server + " " + Word(local_.File("mixed.json")));
      if (c.err.empty()) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(RunTool(server + " --json").out, LocalText());
      } else {
        EXPECT_EQ(run.exitStatus, 1);
        std::string err = c.err;
        if (const std::size_t at = err.find("CO-USER"); at != std::string::npos) err.replace(at, 7, planter.name());
        EXPECT_EQ(run.err.substr(0, err.size()), err) << replace;
      }
    }
  }
}

}  // namespace
}  // namespace qw::testing
