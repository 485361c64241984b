// The editor's reads on a server: a definition is read in one read
// transaction, which the server reads ahead in.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "dictionary/access.h"
#include "dictionary/record_manager.h"
#include "editor/writes.h"
#include "fake_platform.h"
#include "test_files.h"
#include "test_server.h"

namespace qw::testing {
namespace {

TEST(EditorServerTest, OpeningADefinitionOf200FieldsTakesAHandfulOfRoundTrips) {
  QW_REQUIRE_TEST_SERVER();
  TestSchema schema;
  auto connected = schema.Connect();
  ASSERT_NE(connected, nullptr);
  const engine::ServerEngine& engine = *connected;
  UseRecordEngine(std::move(connected));

  constexpr int kFields = 200;
  ASSERT_EQ(CreateFile("FILE.DDF", FileDdfSpec()), 0);
  ASSERT_EQ(CreateFile("FIELD.DDF", FieldDdfSpec()), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FILE.DDF"), 0);
  for (std::uint16_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(Insert(block, LocatedFileRecord(id, "FILE" + std::to_string(id))), 0);
  }
  ASSERT_EQ(CloseFile(block), 0);
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  // Ten fields of file 1, the 200 of file 2 (named out of id order), ten of
  // file 3.
  std::uint16_t id = 0;
  for (int n = 0; n < 10; ++n) ASSERT_EQ(Insert(block, FieldRecord(++id, 1, "A" + std::to_string(n))), 0);
  for (int n = 0; n < kFields; ++n) {
    ASSERT_EQ(Insert(block, FieldRecord(++id, 2, "F" + std::to_string((n * 7) % kFields))), 0);
  }
  for (int n = 0; n < 10; ++n) ASSERT_EQ(Insert(block, FieldRecord(++id, 3, "C" + std::to_string(n))), 0);
  ASSERT_EQ(CloseFile(block), 0);

  FakeClock clock;
  ScriptedKeyboard keys{clock};
  FakeDisplay display;
  FakeSpeaker speaker;
  FakeFiles files;
  Toolkit tk{Platform{&display, &keys, &clock, &speaker, &files}};
  DictionaryAccess access(tk);
  for (std::int16_t file : {kFileDdf, kFieldDdf}) {
    const std::string name = std::string(kDictionaryFileNames[file]) + '\0';
    ASSERT_EQ(access.AccessDictionary({file, kOpOpen, kNormalOpen, name}).Code(), 0);
  }
  EditorState editor;
  DefinitionWrites writes(editor, access);
  FileRecordBuffer record;
  std::vector<FieldRecordBuffer> fields;
  const long before = engine.RoundTrips();
  ASSERT_EQ(writes.ReadDefinition("FILE2", record, fields), ReadResult::kOk);
  const long trips = engine.RoundTrips() - before;
  ASSERT_EQ(fields.size(), std::size_t{kFields});
  for (int n = 0; n < kFields; ++n) EXPECT_EQ(IdOf(std::string(fields[n].data(), 4)), 11 + n);
  std::cout << kFields << " fields read in " << trips << " round trips" << std::endl;
  // Begin, the definition, the first field and 7 fetches (2, 4, ... 128
  // records: the 200 and the record after them), End.
  EXPECT_LE(trips, 11);
  for (std::int16_t file : {kFileDdf, kFieldDdf}) {
    access.AccessDictionary({file, kOpClose});
  }
  UseRecordEngine(nullptr);
}

}  // namespace
}  // namespace qw::testing
