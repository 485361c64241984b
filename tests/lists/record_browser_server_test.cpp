// The record browser on a server: each page's reads are one read
// transaction, which the server reads ahead in, and the walk goes on from
// page to page as on files.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "dictionary/record_manager.h"
#include "fake_platform.h"
#include "lists/record_browser.h"
#include "screen/keyboard.h"
#include "test_files.h"
#include "test_keys.h"
#include "test_server.h"

namespace qw::testing {
namespace {

class RecordBrowserServerTest : public ToolkitTest {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    auto engine = schema_->Connect();
    ASSERT_NE(engine, nullptr);
    engine_ = engine.get();
    UseRecordEngine(std::move(engine));
    ArmHotKeys(tk);
  }
  void TearDown() override { UseRecordEngine(nullptr); }

  std::unique_ptr<TestSchema> schema_;
  const engine::ServerEngine* engine_ = nullptr;
};

// 32-byte records: a two-byte id, a 20-byte name (key 0), a 10-byte town.
std::string Person(int id) {
  return Le16(static_cast<std::uint16_t>(id)) + Padded("NAME" + std::to_string(100 + id), 20) +
         Padded("TOWN", 10);
}

TEST_F(RecordBrowserServerTest, APageTakesAHandfulOfRoundTrips) {
  ASSERT_EQ(CreateFile("NAMES.DAT", Spec(32, 512, {{{3, 20, 0, 0}}})), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "NAMES.DAT"), 0);
  for (int id = 100; id >= 1; --id) ASSERT_EQ(Insert(block, Person(id)), 0);
  ASSERT_EQ(CloseFile(block), 0);

  // The first page, its MORE line, and the first line of the second page.
  TypeScript(keys, 100, {kEnd, kEnterKey, kEnterKey});
  std::string keyBuffer;
  BrowserBuffer buffer{};
  const long before = engine_->RoundTrips();
  const std::string chosen = RecordBrowser(tk, "NAMES.DAT", 0, keyBuffer, "Names", "1,2#3,20", buffer);
  const long trips = engine_->RoundTrips() - before;
  EXPECT_EQ(chosen, Le16(16));
  std::cout << "two pages in " << trips << " round trips" << std::endl;
  // The open and close, and per page its Begin and End and 4 fetches (2, 4,
  // 8 and 16 records), where a round trip a record took 16.
  EXPECT_LE(trips, 4 + 2 * 6);
}

// A record longer than its file's records, stored past the program: the
// report names the file it was read from.
TEST_F(RecordBrowserServerTest, ARecordOfTheWrongLengthIsReportedInItsFile) {
  ASSERT_EQ(CreateFile("NAMES.DAT", Spec(32, 512, {{{3, 20, 0, 0}}})), 0);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "NAMES.DAT"), 0);
  ASSERT_EQ(Insert(block, Person(1)), 0);
  ASSERT_EQ(CloseFile(block), 0);
  ASSERT_EQ(schema_->Raw()->Run("UPDATE \"NAMES.DAT\" SET data = data || '\\x00'::bytea"), "");

  WatchBoxes();
  TypeScript(keys, 100, {"x", "x"});
  std::string keyBuffer;
  BrowserBuffer buffer{};
  RecordBrowser(tk, "NAMES.DAT", 0, keyBuffer, "Names", "1,2#3,20", buffer);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], "ISAM ERROR - 30,NOT A RECORD FILE IN NAMES.DAT  - PRESS ANY KEY");
}

}  // namespace
}  // namespace qw::testing
