// The interrupt check: a call that SQLite is working on stops when the check
// asks, answers 95 and leaves the file as it was. (Waits for another
// program's lock are stopped too: see the multi-process tests.)
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dictionary/record_manager.h"
#include "engine/sqlite/engine.h"
#include "test_files.h"

namespace qw::testing {
namespace {

int g_asks = 0;

bool StopAtOnce() {
  ++g_asks;
  return true;
}

bool Throw() {
  ++g_asks;
  throw std::runtime_error("no");
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateFile(path_, FieldDdfSpec()), 0);
    PositionBlock block = FreshBlock();
    ASSERT_EQ(OpenFile(block, path_), 0);
    ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
    for (int i = 1; i <= 3000; ++i) {
      const auto n = static_cast<std::uint16_t>(i);
      ASSERT_EQ(Insert(block, FieldRecord(n, static_cast<std::uint16_t>(n / 20), "F" + std::to_string(i))), 0);
    }
    ASSERT_EQ(Transaction(kOpEndTransaction), 0);
    ASSERT_EQ(CloseFile(block), 0);
    g_asks = 0;
  }
  void TearDown() override { engine::Engine::Process()->SetInterruptCheck(nullptr); }

  TempDir dir_;
  std::string path_ = dir_.File("FIELD.DDF");
};

// The check at open reads every record and index entry: long enough to be
// asked.
TEST_F(InterruptTest, AnOpenStopsWhenTheCheckAsks) {
  const std::string before = ReadBytes(path_);
  for (bool (*check)() : {&StopAtOnce, &Throw}) {
    engine::Engine::Process()->SetInterruptCheck(check);
    g_asks = 0;
    PositionBlock block = FreshBlock();
    EXPECT_EQ(OpenFile(block, path_), 95);
    EXPECT_GT(g_asks, 0);
    EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 3) << "nothing was opened";
    EXPECT_TRUE(ReadBytes(path_) == before);
  }
  engine::Engine::Process()->SetInterruptCheck(nullptr);
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, path_), 0);
  EXPECT_EQ(CloseFile(block), 0);
}

}  // namespace
}  // namespace qw::testing
