// A batch of writes (RecordEngine::RunBatch), run on both engines: each
// case's batch on the seeded FIELD.DDF against the same requests made as
// single calls (a Get Equal and then the write) on a second copy, every key
// walked and compared, with the statuses each request answered.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "engine_fixture.h"

namespace qw::testing {
namespace {

using engine::BatchRequest;
using engine::BatchWrite;
using engine::Block;
using engine::Find;

// Runs lists of inserts, updates and deletes through RunBatch and checks the status of each
// request, the records left behind and the positions of the blocks. The main test seeds two equal
// files, sends the batch to one and the same requests as single calls to the other, and compares
// them within one transaction. The helpers below build requests without a block, so a test must
// set that pointer before it calls RunBatch. The remaining tests cover positions, a missing or
// read-only transaction, and a lock held by another connection. The fixture is typed, so the tests
// are set up for both backends.
constexpr std::int16_t kNotRun = engine::status::kNotRun;

// An insert needs neither a key value nor an image as read: it has no stored record to find.
BatchRequest Insert(const std::string& record) { return {BatchWrite::kInsert, nullptr, record, 0, {}, {}}; }
BatchRequest Update(int id, const std::string& record, const std::string& asRead) {
  return {BatchWrite::kUpdate, nullptr, record, 0, Le16(static_cast<std::uint16_t>(id)), asRead};
}
// Without an image as read the delete takes whatever record the id finds; with one, a record of
// other bytes answers 80.
BatchRequest Delete(int id, const std::string& asRead = {}) {
  return {BatchWrite::kDelete, nullptr, {}, 0, Le16(static_cast<std::uint16_t>(id)), asRead};
}
// A write named by key 1 (the file id, with duplicates): the first field of
// that file.
BatchRequest DeleteFirstOfFile(int file) {
  return {BatchWrite::kDelete, nullptr, {}, 1, Le16(static_cast<std::uint16_t>(file)), {}};
}

// The statuses are listed one per request, with kNotRun for those behind the first failure.
struct BatchCase {
  const char* name;
  std::vector<BatchRequest> requests;
  std::vector<std::int16_t> statuses;
};

// The seeded FIELD.DDF: ids 1 to 17, files 1 (ids 1-3), 2 (4-11), 3 (12-17).
std::vector<BatchCase> Cases() {
  // A failure is placed at the start, in the middle or at the end of a batch to show both sides of
  // it: the requests before it keep their 0 and their effect, those behind it stay at kNotRun.
  return {
      {"all succeed",
       {Insert(FieldRecord(18, 3, "Added")), Update(3, FieldRecord(3, 1, "Renamed"), SeedRecord(3)),
        Delete(5), Delete(6, SeedRecord(6))},
       {0, 0, 0, 0}},
      {"a renumbering: records moved down one by one, equal ids meanwhile",
       {Delete(4), Delete(5), Insert(FieldRecord(4, 2, "Moved5")), Delete(6),
        Insert(FieldRecord(5, 2, "Moved6")), Insert(FieldRecord(6, 2, "Tail"))},
       {0, 0, 0, 0, 0, 0}},
      {"a duplicate key in the middle stops there",
       {Insert(FieldRecord(18, 3, "Added")), Insert(FieldRecord(19, 3, "Xi$Field")), Delete(4)},
       {0, 5, kNotRun}},
      {"a duplicate key as the last request",
       {Delete(4), Insert(FieldRecord(19, 3, "Xi$Field"))},
       {0, 5}},
      {"a record not as read answers conflict",
       {Delete(2), Delete(4, SeedRecord(5)), Insert(FieldRecord(18, 3, "Added"))},
       {0, 80, kNotRun}},
      {"an update not as read answers conflict",
       {Update(4, FieldRecord(4, 2, "New"), FieldRecord(4, 2, "Other")), Delete(7)},
       {80, kNotRun}},
      {"no record with the value",
       {Delete(2), Delete(40), Delete(3)},
       {0, 4, kNotRun}},
      {"a key that is not modifiable",
       {Delete(2), Update(3, FieldRecord(30, 1, "Moved"), SeedRecord(3)), Delete(4)},
       {0, 10, kNotRun}},
      {"an update onto a unique value taken",
       {Update(3, FieldRecord(3, 1, SeedFields()[1].name), SeedRecord(3)), Delete(4)},
       {5, kNotRun}},
      {"a wrong record length is refused before the server",
       {Delete(2), Insert("short"), Delete(3)},
       {0, 22, kNotRun}},
      {"a write named by a key with duplicates takes the first of equal values",
       {DeleteFirstOfFile(2), DeleteFirstOfFile(2), Insert(FieldRecord(4, 2, "Again")), DeleteFirstOfFile(2)},
       {0, 0, 0, 0}},
  };
}

template <class B>
class BatchTest : public EngineTest<B> {
 public:
  // `request` as single calls, as the batch's contract describes it.
  std::int16_t Single(Block& block, const BatchRequest& r) {
    if (r.write == BatchWrite::kInsert) return on::Insert(this->e(), block, r.record, r.key);
    if (r.record.size() != 32 && r.write == BatchWrite::kUpdate) return 22;
    GetResult found = on::Get(this->e(), Find::kEqual, block, r.key, r.value + std::string(20, ' '));
    if (found.status != 0) return found.status;
    if (!r.asRead.empty() && found.record != r.asRead) return 80;
    if (r.write == BatchWrite::kDelete) return this->e().Delete(block);
    return on::Update(this->e(), block, r.record);
  }

  std::string Walks(Block& block) {
    std::string out;
    for (int k = 0; k < 4; ++k) {
      for (const std::string& record : on::Walk(this->e(), block, k)) out += Hex(record) + "\n";
      out += "--\n";
    }
    return out;
  }
};

TYPED_TEST_SUITE(BatchTest, EngineBackends, BackendNames);

TYPED_TEST(BatchTest, EachRequestAnswersAsItsCallsWouldAndTheFirstFailureStopsTheBatch) {
  auto& e = this->e();
  int n = 0;
  for (BatchCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++n);
    Block& batch = this->SeededFields("B" + suffix + ".DDF");
    Block& single = this->SeededFields("S" + suffix + ".DDF");
    ASSERT_EQ(e.Begin(), 0);
    std::vector<std::int16_t> expected;
    for (const BatchRequest& r : c.requests) {
      const std::int16_t st = this->Single(single, r);
      expected.push_back(st);
      if (st != 0) break;
    }
    for (BatchRequest& r : c.requests) r.block = &batch;
    const std::int16_t answered = e.RunBatch(c.requests);
    std::vector<std::int16_t> statuses;
    for (const BatchRequest& r : c.requests) statuses.push_back(r.status);
    EXPECT_EQ(statuses, c.statuses);
    expected.resize(c.requests.size(), kNotRun);
    EXPECT_EQ(statuses, expected) << "the single calls";
    std::int16_t first = 0;
    for (std::int16_t st : statuses) {
      if (st != 0) {
        first = st;
        break;
      }
    }
    EXPECT_EQ(answered, first);
    // The transaction goes on after a request's failure, with every request
    // before it written.
    ASSERT_EQ(e.End(), 0);
    EXPECT_EQ(this->Walks(batch), this->Walks(single));
    EXPECT_EQ(e.Close(batch), 0);
    EXPECT_EQ(e.Close(single), 0);
  }
}

TYPED_TEST(BatchTest, PositionsAreThoseOfTheLastRequestsCalls) {
  auto& e = this->e();
  Block& block = this->SeededFields("FIELD.DDF");
  Block& other = this->SeededFields("OTHER.DDF");
  ASSERT_EQ(e.Begin(), 0);
  std::vector<BatchRequest> requests = {Delete(5), Insert(FieldRecord(20, 3, "Inserted")),
                                        Update(9, FieldRecord(9, 2, "Zz"), SeedRecord(9))};
  requests[0].block = &block;
  requests[1].block = &other;
  requests[2].block = &other;
  ASSERT_EQ(e.RunBatch(requests), 0);
  // A Delete keeps the position: the walk goes on with the next record.
  EXPECT_EQ(IdOf(on::Get(e, Find::kNext, block, 0, "  ").record), 6);
  // An Update's position follows its record, on the key that named it.
  EXPECT_EQ(IdOf(on::Get(e, Find::kNext, other, 0, "  ").record), 10);
  EXPECT_EQ(e.End(), 0);
}

TYPED_TEST(BatchTest, OutsideAWriteTransactionNothingRuns) {
  auto& e = this->e();
  Block& block = this->SeededFields("FIELD.DDF");
  const std::string before = this->Walks(block);
  struct Mode {
    const char* name;
    bool begin;
    std::int16_t status;
  };
  for (const Mode& m : {Mode{"outside a transaction", false, 39}, Mode{"a read transaction", true, 46}}) {
    SCOPED_TRACE(m.name);
    if (m.begin) {
      ASSERT_EQ(e.Begin(engine::TransactionMode::kRead), 0);
    }
    std::vector<BatchRequest> requests = {Delete(3), Insert(FieldRecord(18, 3, "Added"))};
    for (BatchRequest& r : requests) r.block = &block;
    EXPECT_EQ(e.RunBatch(requests), m.status);
    EXPECT_EQ(requests[0].status, m.status);
    EXPECT_EQ(requests[1].status, kNotRun);
    if (m.begin) {
      EXPECT_EQ(e.End(), 0);
    }
    EXPECT_EQ(this->Walks(block), before);
  }
  std::vector<BatchRequest> none;
  EXPECT_EQ(e.RunBatch(none), 0);
}

// On the server a request that meets a lock held longer than the busy
// timeout undoes the transaction, as its single call would: the requests
// before it are undone with it, the ones after it do not run.
TYPED_TEST(BatchTest, ALockHeldElsewhereUndoesTheTransactionAtItsRequest) {
  if constexpr (!TypeParam::kServer) {
    GTEST_SKIP() << "the files' locks are the crash tests'";
  } else {
    auto& e = this->e();
    Block& fields = this->SeededFields("FIELD.DDF");
    Block& other = this->SeededFields("OTHER.DDF");
    const std::string before = this->Walks(other);
    auto raw = this->backend_.schema->Raw();
    // Every row of FIELD.DDF locked by another session.
    ASSERT_EQ(raw->Run("BEGIN; SELECT count(*) FROM (SELECT 1 FROM " + ServerBackend::Quoted(raw->get(), "FIELD.DDF") +
                       " FOR UPDATE) l").rfind("ERROR", 0), std::string::npos);
    e.SetBusyTimeout(50);
    ASSERT_EQ(e.Begin(), 0);
    std::vector<BatchRequest> requests = {Delete(2), Delete(3), Insert(FieldRecord(18, 3, "Added"))};
    requests[0].block = &other;
    requests[1].block = &fields;
    requests[2].block = &other;
    EXPECT_EQ(e.RunBatch(requests), 85);
    EXPECT_EQ(requests[0].status, 0);
    EXPECT_EQ(requests[1].status, 85);
    EXPECT_EQ(requests[2].status, kNotRun);
    EXPECT_EQ(on::Insert(e, other, FieldRecord(19, 3, "Later")), 36) << "the transaction is undone";
    EXPECT_EQ(e.End(), 36);
    raw->Run("ROLLBACK");
    EXPECT_EQ(this->Walks(other), before);
  }
}

}  // namespace
}  // namespace qw::testing
