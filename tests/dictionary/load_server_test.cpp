// quillwork-load --server: a dictionary in files moved onto a server through
// its text, and replaced there as in files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/record_manager.h"
#include "dump_tool.h"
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

}  // namespace
}  // namespace qw::testing
