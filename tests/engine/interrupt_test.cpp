// The interrupt check: a call that SQLite is working on stops when the check
// asks, answers 95 and leaves the file as it was. (Waits for another
// program's lock are stopped too: see the multi-process tests.) The check
// the call layer installs goes to whichever engine takes the calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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

// An engine whose Open only asks the interrupt check: 95 when it says stop,
// 12 otherwise.
class AskingEngine final : public engine::RecordEngine {
 public:
  engine::Status Open(engine::Block&, const std::string&, std::int8_t) override {
    return check_ && check_() ? engine::status::kInterrupted : engine::status::kFileNotFound;
  }
  void SetInterruptCheck(std::function<bool()> check) override { check_ = std::move(check); }
  std::function<bool()> TakeInterruptCheck() override { return std::exchange(check_, {}); }

  engine::Status Create(const std::string&, const char*, std::uint16_t) override { return kNone; }
  engine::Status Remove(const std::string&) override { return kNone; }
  const engine::OpenFault& LastOpenFault() const override { return fault_; }
  engine::Status Close(engine::Block&) override { return kNone; }
  engine::Status Insert(engine::Block&, const char*, std::uint16_t, std::int8_t) override { return kNone; }
  engine::Status Update(engine::Block&, const char*, std::uint16_t) override { return kNone; }
  engine::Status Delete(engine::Block&) override { return kNone; }
  engine::Status Get(engine::Find, engine::Block&, char*, std::uint16_t&, std::string&, std::int8_t) override {
    return kNone;
  }
  engine::Status Begin(engine::TransactionMode) override { return kNone; }
  engine::Status End() override { return kNone; }
  engine::Status Abort() override { return kNone; }
  engine::Status Describe(const engine::Block&, engine::Layout&) const override { return kNone; }
  engine::Status CheckWritable(const engine::Block&) override { return kNone; }
  void SetBusyTimeout(int) override {}
  Running RunningTransaction() const override { return Running::kNone; }

 private:
  static constexpr engine::Status kNone = engine::status::kNotOpen;
  std::function<bool()> check_;
  engine::OpenFault fault_;
};

// The check installed is asked by whichever engine takes the calls: it
// goes to an engine installed after it, and back to the engine of files
// when that one goes.
TEST_F(InterruptTest, TheCheckGoesWithTheCallsFromEngineToEngine) {
  int asks = 0;
  SetRecordManagerInterrupt([&asks] {
    ++asks;
    return true;
  });
  UseRecordEngine(std::make_unique<AskingEngine>());
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, path_), 95) << "the engine installed asks the check";
  EXPECT_EQ(asks, 1);

  UseRecordEngine(nullptr);
  asks = 0;
  EXPECT_EQ(OpenFile(block, path_), 95) << "the engine of files asks it again";
  EXPECT_GT(asks, 0);

  SetRecordManagerInterrupt({});
  EXPECT_EQ(OpenFile(block, path_), 0);
  EXPECT_EQ(CloseFile(block), 0);
}

}  // namespace
}  // namespace qw::testing
