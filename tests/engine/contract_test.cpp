// The engine contract, run on both engines: every operation on the
// dictionary's own layouts, every status it answers, several position blocks
// on one file, and transactions over two files. A case that answers
// differently on the two engines names the difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "engine_fixture.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;

// Checks engines through position blocks, comparing statuses, ids and whole records with expected
// values. Simple cases run straight through; those with many variations keep them in a table of
// lambdas that receive the fixture, and a loop runs each lambda and checks the outcome. Walks
// share one pattern: a first Get sets the block's position, then each Get Next hands back the key
// the last answer returned, until a status other than 0 ends the walk. What one block writes is
// often observed through a second block on the same file. Update, Delete and Get Next depend on
// the position an earlier operation left in that block, so the order of calls matters.
template <class B>
class ContractTest : public EngineTest<B> {
 public:
  // The defaults suit key 0 of FIELD.DDF: a two-byte key buffer and the 32-byte record length. A
  // status case overrides just the argument it is about, such as length 31 to get 22.
  std::int16_t Call(Find how, Block& block, std::string key = "  ",
                    std::int8_t keyNumber = 0, std::uint16_t length = 32) {
    return on::Get(this->e(), how, block, keyNumber, std::move(key), length).status;
  }
  // The ids met by a walk of `block` on `key` from `first`.
  std::vector<int> IdsFrom(Block& block, int key, GetResult first) {
    // Stays empty when the first Get already failed; the check after the loop then reports that
    // status, for example 4 for a missing key.
    std::vector<int> ids;
    while (first.status == 0) {
      ids.push_back(IdOf(first.record));
      // The key just returned goes back in as the buffer, so its length fits whichever key is
      // walked.
      first = on::Get(this->e(), Find::kNext, block, static_cast<std::int8_t>(key), first.key);
    }
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns a vector.
    EXPECT_EQ(first.status, 9);
    return ids;
  }
};

// Has to come before the first TYPED_TEST of the suite. The fixture's base class depends on the
// type parameter, which is why the test bodies reach its members through this->.
TYPED_TEST_SUITE(ContractTest, EngineBackends, BackendNames);

// ---------------------------------------------------------------------------
// Reads on the seeded FIELD.DDF, one row per case (contract_cases.h).

TYPED_TEST(ContractTest, GetsFindTheRecordOfTheTable) {
  Block& block = this->SeededFields();
  for (const ReadCase& c : SeedReads()) {
    SCOPED_TRACE(c.name);
    ExpectRead(c, on::Get(this->e(), c.how, block, c.key, c.value));
  }
}

TYPED_TEST(ContractTest, GetNextWalksEveryKeyInOrder) {
  Block& block = this->SeededFields();
  for (const SeedWalk& w : SeedWalks()) {
    // The first Get takes the lowest value with greater-or-equal, so the walk starts at the front
    // of the key even where no record has exactly that value.
    EXPECT_EQ(this->IdsFrom(block, w.key,
                            on::Get(this->e(), Find::kGreaterOrEqual, block, w.key, w.low)),
              w.ids)
        << w.name;
  }
}

TYPED_TEST(ContractTest, DuplicatesKeepInsertionOrderAcrossDeleteAndInsert) {
  Block& block = this->CreateOpen("FIELD.DDF", FieldDdfSpec());
  // The ids are out of order on purpose: all five records have file 7, so a walk of key 1 that
  // sorted duplicates by id would give 1, 3, 5, 7, 9 and fail.
  for (int id : {9, 3, 7, 1, 5}) {
    ASSERT_EQ(on::Insert(this->e(), block,
                         FieldRecord(static_cast<std::uint16_t>(id), 7, "N" + std::to_string(id))),
              0);
  }
  // Get Equal on a key with duplicates must land on the first inserted of them, id 9, or the walk
  // would miss some.
  EXPECT_EQ(this->IdsFrom(block, 1, on::Get(this->e(), Find::kEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 7, 1, 5}));
  // Here 7 is an id, looked up on key 0; in the walks on key 1 the same bytes mean file 7.
  ASSERT_EQ(on::Get(this->e(), Find::kEqual, block, 0, Le16(7)).status, 0);
  ASSERT_EQ(this->e().Delete(block), 0);
  ASSERT_EQ(on::Insert(this->e(), block, FieldRecord(7, 7, "N7")), 0);
  // The record inserted again has the same bytes as before but now comes after 5: its old place
  // between 3 and 1 is not kept for it.
  EXPECT_EQ(this->IdsFrom(block, 1, on::Get(this->e(), Find::kEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 1, 5, 7}));
  EXPECT_EQ(IdOf(on::Get(this->e(), Find::kLast, block, 1, "  ").record), 7);
}

TYPED_TEST(ContractTest, DeleteKeepsThePositionAndUpdateMovesIt) {
  Block& block = this->SeededFields();
  auto& e = this->e();
  // The editor's removal: delete every record of file 2 while walking it.
  GetResult r = on::Get(e, Find::kEqual, block, 1, Le16(2));
  // The run ends at the first record of another file. That record has been read but not deleted,
  // so it is still in r after the loop.
  while (r.status == 0 && r.key.substr(0, 2) == Le16(2)) {
    ASSERT_EQ(e.Delete(block), 0);
    // Delete leaves the block without a current record, so Update and a second Delete answer 8,
    // yet the place in the key stays and the Get Next below continues from it.
    EXPECT_EQ(on::Update(e, block, r.record), 8) << "deleted: no current record";
    EXPECT_EQ(e.Delete(block), 8);
    r = on::Get(e, Find::kNext, block, 1, r.key);
  }
  EXPECT_EQ(IdOf(r.record), 13) << "the walk goes on after the deleted run";
  // An updated key carries the position with it.
  ASSERT_EQ(on::Get(e, Find::kEqual, block, 2, Padded("Xi$Field", 20)).status, 0);
  // The name moves from Xi$Field to Xz while the block stands on it. Get Next must now search
  // after Xz, where there is nothing, and not after the old name.
  ASSERT_EQ(on::Update(e, block, FieldRecord(14, 3, "Xz")), 0);
  // The 20 spaces only give the buffer the length of key 2. Were they taken as the position, the
  // answer would be a record and not 9.
  EXPECT_EQ(on::Get(e, Find::kNext, block, 2, std::string(20, ' ')).status, 9);
}

TYPED_TEST(ContractTest, KeyValuesSortByValue) {
  Block& block = this->CreateOpen("NUMBERS.DAT", NumbersSpec());
  for (const std::string& record : NumberRecords()) {
    ASSERT_EQ(on::Insert(this->e(), block, record), 0);
  }
  // Every key is walked over the same set of records, so all inserts have to be done before the
  // first walk.
  for (int k = 0; k < kNumberKeys; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    ExpectNumberOrder(k, on::Walk(this->e(), block, k));
  }
}

TYPED_TEST(ContractTest, BlocksOnOneFileKeepTheirPositionsAndSeeEachOthersWrites) {
  Block& first = this->SeededFields();
  Block& second = this->Open("FIELD.DDF");
  auto& e = this->e();
  GetResult a = on::Get(e, Find::kEqual, first, 0, Le16(1));
  GetResult b = on::Get(e, Find::kLast, second, 2, std::string(20, ' '));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // The second block has meanwhile gone to the end of key 2; the first must still go from id 1 to
  // id 2 on its own key.
  EXPECT_EQ(IdOf(on::Get(e, Find::kNext, first, 0, a.key).record), 2);
  EXPECT_EQ(on::Get(e, Find::kNext, second, 2, b.key).status, 9);
  // Status 7 and not 8: the Get Next that answered 9 left the second block positioned on key 2.
  EXPECT_EQ(on::Get(e, Find::kNext, second, 0, b.key).status, 7);
  ASSERT_EQ(on::Insert(e, second, FieldRecord(18, 4, "New")), 0);
  ASSERT_EQ(e.Close(second), 0);
  // The record inserted through the second block outlives that block's Close and is found by the
  // first, which was open all the time.
  EXPECT_EQ(IdOf(on::Get(e, Find::kLast, first, 0, "  ").record), 18);
  // Closing affects one block only: the second answers 3 while the first goes on working on the
  // same file.
  EXPECT_EQ(on::Get(e, Find::kNext, second, 0, "  ").status, 3);
  engine::Layout layout;
  EXPECT_EQ(e.Describe(second, layout), 3);
  ASSERT_EQ(e.Describe(first, layout), 0);
  // A round trip: the layout read from the open file, turned back into creation bytes, must equal
  // the bytes of the specification.
  EXPECT_EQ(engine::CreateSpecBytes(layout), FieldDdfSpec());
}

// A walk on key 0 of the seeded FIELD.DDF inside a transaction, with a
// change made after the record of id `at` (the server reads ahead there; a
// walk sees each write of its own transaction as it is made, and after an
// Abort what the files hold again).
template <class T>
struct WalkCase {
  const char* name;
  engine::TransactionMode mode;
  // The change runs once the walk has recorded this id and before its next Get Next. The seeded
  // ids start at 1, so 0 means never.
  int at;
  // May be null, which the loop tests before the call. The three blocks are the walking one, a
  // second on the same file and one on a different file.
  std::function<void(T&, Block& walking, Block& other, Block& elsewhere)> change;
  std::vector<int> ids;  // met by the whole walk
};

TYPED_TEST(ContractTest, AWalkInsideATransactionMeetsItsOwnWritesAsTheyAreMade) {
  using T = ContractTest<TypeParam>;
  using engine::TransactionMode;
  // Builds the expected ids in key 0 order: upTo(17, {9}, {40}) gives 1 to 8, 10 to 17, then 40.
  // The extra ids are appended unsorted, so they must be above last and in order themselves.
  auto upTo = [](int last, std::vector<int> skip = {}, std::vector<int> more = {}) {
    std::vector<int> ids;
    for (int id = 1; id <= last; ++id) {
      if (std::find(skip.begin(), skip.end(), id) == skip.end()) ids.push_back(id);
    }
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
  };
  const WalkCase<T> cases[] = {
      {"nothing written: to the end", TransactionMode::kRead, 0, nullptr, upTo(17)},
      {"another block deletes a record ahead", TransactionMode::kWrite, 4,
       [](T& t, Block&, Block& other, Block&) {
         // The walk stands at 4 and the record to go is 6, two ahead, so an engine that has
         // already read past 4 must not hand out the deleted record.
         ASSERT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(6)).status, 0);
         ASSERT_EQ(t.e().Delete(other), 0);
       },
       upTo(17, {6})},
      {"another block inserts past the end", TransactionMode::kWrite, 3,
       [](T& t, Block&, Block& other, Block&) {
         ASSERT_EQ(on::Insert(t.e(), other, FieldRecord(30, 9, "Late")), 0);
       },
       upTo(17, {}, {30})},
      {"another block moves a record ahead behind the walk", TransactionMode::kWrite, 5,
       [](T& t, Block&, Block& other, Block&) {
         ASSERT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(9)).status, 0);
         ASSERT_EQ(t.e().Delete(other), 0);
         ASSERT_EQ(on::Insert(t.e(), other, FieldRecord(40, 9, "Moved")), 0);
         // After its writes the other block goes back to id 2, behind the walk at 5. This must not
         // pull the walking block back: the next id has to be 6.
         ASSERT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(2)).status, 0);
       },
       upTo(17, {9}, {40})},
      {"the walking block deletes its record", TransactionMode::kWrite, 7,
       [](T& t, Block& walking, Block&, Block&) { ASSERT_EQ(t.e().Delete(walking), 0); }, upTo(17)},
      {"the walking block updates its record", TransactionMode::kWrite, 7,
       [](T& t, Block& walking, Block&, Block&) {
         // Index 6 holds id 7. The seeded file number is kept because changing it would be refused
         // with 10; only the name changes, so the record keeps its place in key 0.
         ASSERT_EQ(on::Update(t.e(), walking, FieldRecord(7, SeedFields()[6].file, "Renamed")), 0);
       },
       upTo(17)},
      {"a write to another file", TransactionMode::kWrite, 2,
       [](T& t, Block&, Block&, Block& elsewhere) {
         // Id 8 lies ahead of the walk at 2, but in another file. The walk must still meet its own
         // file's record 8, once.
         ASSERT_EQ(on::Insert(t.e(), elsewhere, FieldRecord(8, 1, "Else")), 0);
       },
       upTo(17)},
      {"a Get Next on another key answers 7 and the walk goes on", TransactionMode::kRead, 5,
       [](T& t, Block& walking, Block&, Block&) {
         // The refused call must leave the position on key 0 as it was, or the walk could not go
         // on to 6.
         EXPECT_EQ(on::Get(t.e(), Find::kNext, walking, 1, "  ").status, 7);
       },
       upTo(17)},
      {"another block's walk on the same key", TransactionMode::kRead, 5,
       [](T& t, Block&, Block& other, Block&) {
         // A complete second walk runs while the first is paused at 5. If the two shared a
         // position, the first would end here and lose 6 to 17.
         EXPECT_EQ(t.IdsFrom(other, 0, on::Get(t.e(), Find::kGreater, other, 0, Le16(12))),
                   (std::vector<int>{13, 14, 15, 16, 17}));
       },
       upTo(17)},
      {"an Abort undoes a delete ahead: the walk goes on outside", TransactionMode::kWrite, 4,
       [](T& t, Block&, Block& other, Block&) {
         ASSERT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(6)).status, 0);
         ASSERT_EQ(t.e().Delete(other), 0);
         // Inside the transaction the delete is seen at once, so the later return of record 6
         // comes from the Abort.
         EXPECT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(6)).status, 4);
         // The transaction is over from here on, so the rest of the walk, 5 to 17, is read outside
         // it.
         ASSERT_EQ(t.e().Abort(), 0);
       },
       upTo(17)},
  };
  // Shared by all the cases; just one of them inserts into it, so its id 8 is never a duplicate.
  Block& elsewhere = this->CreateOpen("ELSEWHERE.DDF", FieldDdfSpec());
  int n = 0;
  for (const WalkCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a file of its own, seeded outside the transaction.
    const std::string file = "WALK" + std::to_string(n++) + ".DDF";
    Block& walking = this->CreateOpen(file, FieldDdfSpec());
    for (const SeedField& f : SeedFields()) ASSERT_EQ(on::Insert(this->e(), walking, Field(f)), 0);
    Block& other = this->Open(file);
    // Both blocks are opened before this, since Open inside a transaction answers 41.
    ASSERT_EQ(this->e().Begin(c.mode), 0);
    std::vector<int> ids;
    GetResult r = on::Get(this->e(), Find::kGreaterOrEqual, walking, 0, Le16(1));
    while (r.status == 0) {
      ids.push_back(IdOf(r.record));
      // The id is recorded before the change, so a record the walking block deletes at this point
      // still counts as met.
      if (IdOf(r.record) == c.at && c.change) c.change(*this, walking, other, elsewhere);
      r = on::Get(this->e(), Find::kNext, walking, 0, r.key);
    }
    EXPECT_EQ(r.status, 9);
    // Reaching the end must not wrap the block round to the first record or lose its position,
    // which would answer 8.
    EXPECT_EQ(on::Get(this->e(), Find::kNext, walking, 0, r.key).status, 9) << "and stays there";
    // The status is not checked: in the Abort case the transaction is already over and End answers
    // 39.
    this->e().End();
    // Compares the whole sequence, so a record met twice or out of order fails as well as a
    // missing one.
    EXPECT_EQ(ids, c.ids);
  }
}

// 80 is about the bytes read: a record changed and changed back is as read.
TYPED_TEST(ContractTest, AChangeThroughAnotherBlockAnswersConflict) {
  Block& mine = this->SeededFields();
  Block& theirs = this->Open("FIELD.DDF");
  auto& e = this->e();
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(3)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(3)).status, 0);
  ASSERT_EQ(on::Update(e, theirs, FieldRecord(3, 1, "Changed")), 0);
  EXPECT_EQ(on::Update(e, mine, FieldRecord(3, 1, "Mine")), 80);
  // Still 80 and not 8: the refused Update leaves the block with its current record.
  EXPECT_EQ(e.Delete(mine), 80);
  ASSERT_EQ(on::Update(e, theirs, SeedRecord(3)), 0);
  // The bytes now match what this block read at the start, so the same Update that answered 80
  // goes through without a new Get.
  EXPECT_EQ(on::Update(e, mine, FieldRecord(3, 1, "Mine")), 0) << "changed back";
  // Deleted under the block's feet.
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(4)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(4)).status, 0);
  ASSERT_EQ(e.Delete(theirs), 0);
  // A record that has gone answers 80 as well, not 4 or 8: the block did have a current record,
  // and somebody else removed it.
  EXPECT_EQ(on::Update(e, mine, FieldRecord(4, 1, "Gone")), 80);
  // Deleted and inserted again with the same bytes: another row.
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(5)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(5)).status, 0);
  ASSERT_EQ(e.Delete(theirs), 0);
  ASSERT_EQ(on::Insert(e, theirs, SeedRecord(5)), 0);
  EXPECT_EQ(e.Delete(mine), 80);
  // Again, now that it is the last record: its id is not given again.
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(5)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(5)).status, 0);
  // Record 5 was inserted again just above, so the row deleted here has the highest id. If the
  // insert that follows got that id again, the bytes would match too and the old block could
  // delete a row it never read.
  ASSERT_EQ(e.Delete(theirs), 0);
  ASSERT_EQ(on::Insert(e, theirs, SeedRecord(5)), 0);
  EXPECT_EQ(e.Delete(mine), 80) << "the last record";
}

// A position keeps the id of its record when the record goes. Were the id
// of a record with the highest one given again, a record inserted later
// with an equal value of a key with duplicates would sort before the
// position, and a Get Next from it would pass that record by.
template <class T>
struct GoneLastCase {
  const char* name;
  // Leaves `walking` on key 1 at the record of file 7 with the highest id,
  // which is then not there.
  std::function<void(T&, Block& walking, Block& other)> leave;
};

TYPED_TEST(ContractTest, AGetNextFromADeletedLastRecordFindsAnEqualValueInsertedAfterIt) {
  using T = ContractTest<TypeParam>;
  const GoneLastCase<T> cases[] = {
      {"deleted through its own block",
       [](T& t, Block& walking, Block&) {
         // The last argument is the key the insert leaves the block positioned on. With key 1
         // here, the later Get Next on key 1 starts from this record and does not answer 7.
         ASSERT_EQ(on::Insert(t.e(), walking, FieldRecord(3, 7, "C"), 1), 0);
         ASSERT_EQ(t.e().Delete(walking), 0);
       }},
      {"deleted through another block",
       [](T& t, Block& walking, Block& other) {
         ASSERT_EQ(on::Insert(t.e(), walking, FieldRecord(3, 7, "C"), 1), 0);
         // The other block finds the record by its id on key 0; the walking block stays on key 1
         // and has no part in the delete.
         ASSERT_EQ(on::Get(t.e(), Find::kEqual, other, 0, Le16(3)).status, 0);
         ASSERT_EQ(t.e().Delete(other), 0);
       }},
      {"deleted in the transaction that inserted it",
       [](T& t, Block& walking, Block&) {
         ASSERT_EQ(t.e().Begin(), 0);
         ASSERT_EQ(on::Insert(t.e(), walking, FieldRecord(3, 7, "C"), 1), 0);
         ASSERT_EQ(t.e().Delete(walking), 0);
         ASSERT_EQ(t.e().End(), 0);
       }},
      {"inserted in a transaction that was undone",
       [](T& t, Block& walking, Block&) {
         ASSERT_EQ(t.e().Begin(), 0);
         ASSERT_EQ(on::Insert(t.e(), walking, FieldRecord(3, 7, "C"), 1), 0);
         // The Abort takes away the record but not the walking block's position on it, even though
         // the record was never seen outside the transaction.
         ASSERT_EQ(t.e().Abort(), 0);
       }},
  };
  int n = 0;
  for (const GoneLastCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "GONE" + std::to_string(n++) + ".DDF";
    Block& walking = this->CreateOpen(file, FieldDdfSpec());
    Block& other = this->Open(file);
    ASSERT_EQ(on::Insert(this->e(), walking, FieldRecord(1, 7, "A")), 0);
    ASSERT_EQ(on::Insert(this->e(), walking, FieldRecord(2, 7, "B")), 0);
    c.leave(*this, walking, other);
    // Has the same file number 7 as the lost record, so only the order of insertion puts it after
    // the position.
    ASSERT_EQ(on::Insert(this->e(), other, FieldRecord(4, 7, "D")), 0);
    // Records A and B come before the position and C has gone, so D with id 4 is the one answer
    // left. A block that started the key over would return id 1.
    const GetResult next = on::Get(this->e(), Find::kNext, walking, 1, Le16(7));
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(IdOf(next.record), 4);
    EXPECT_EQ(on::Get(this->e(), Find::kNext, walking, 1, next.key).status, 9);
  }
}

// ---------------------------------------------------------------------------
// Every status, one named case each.

template <class T>
struct StatusCase {
  const char* name;
  std::int16_t status;
  // Does its own setup and returns the status of the operation under test. Statuses of the calls
  // leading up to it are dropped, so a setup step that fails shows only through a different final
  // status.
  std::function<std::int16_t(T&)> run;
};

TYPED_TEST(ContractTest, EveryStatusHasItsCase) {
  using T = ContractTest<TypeParam>;
  // The layouts given to this are all expected to be refused, so the cases can share one file
  // name.
  auto create = [](T& t, const std::string& creation) {
    return on::Create(t.e(), t.Name("NEW.DDF"), creation);
  };
  const StatusCase<T> cases[] = {
      {"get through a fresh block", 3, [](T& t) { return t.Call(Find::kLast, t.NewBlock()); }},
      {"close of a fresh block", 3, [](T& t) { return t.e().Close(t.NewBlock()); }},
      {"get after close", 3, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.e().Close(b);
         return t.Call(Find::kLast, b);
       }},
      {"a copy of a closed block", 3, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         // The copy is taken while the block is open. Closing the original must end the copy too,
         // so a block's bytes alone are not enough to be open.
         Block copy = b;
         t.e().Close(b);
         return t.Call(Find::kLast, copy);
       }},
      {"an open block with a byte changed", 3, [](T& t) {
         // A copy and not a reference: the changed byte does not touch the fixture's own block,
         // which the cleanup can still close.
         Block b = t.Open("FIELD.DDF");
         b[9] = static_cast<char>(b[9] ^ 1);
         return t.Call(Find::kLast, b);
       }},
      {"equal, missing", 4, [](T& t) { return t.Call(Find::kEqual, t.Open("FIELD.DDF"), Le16(40)); }},
      {"insert of a taken two-segment key", 5, [](T& t) {
         // Id 30 is free, so the clash comes from file 1 and name Xf$Name together, the two
         // segments of key 3.
         return on::Insert(t.e(), t.Open("FIELD.DDF"), FieldRecord(30, 1, "Xf$Name"));
       }},
      {"update to a taken unique key", 5, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(2));
         return on::Update(t.e(), b, FieldRecord(2, 1, "Xf$Id"));
       }},
      {"key number past the keys", 6, [](T& t) { return t.Call(Find::kLast, t.Open("FIELD.DDF"), "  ", 4); }},
      {"negative key number", 6, [](T& t) { return t.Call(Find::kLast, t.Open("FIELD.DDF"), "  ", -1); }},
      {"insert on a missing key", 6, [](T& t) {
         return on::Insert(t.e(), t.Open("FIELD.DDF"), FieldRecord(30, 1, "Z"), 9);
       }},
      {"next on another key", 7, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1), 0);
         // The 22 spaces are the full length of key 3, two bytes of file and 20 of name, so the
         // buffer is not too short and the answer is 7, not 21.
         return t.Call(Find::kNext, b, std::string(22, ' '), 3);
       }},
      {"next without a get", 8, [](T& t) { return t.Call(Find::kNext, t.Open("FIELD.DDF")); }},
      {"update without a get", 8, [](T& t) {
         return on::Update(t.e(), t.Open("FIELD.DDF"), FieldRecord(1, 1, "Xf$Id"));
       }},
      {"next after a failed equal", 8, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1));
         // Id 40 does not exist. The failed Get drops the position on record 1, so the Get Next
         // answers 8 instead of going on to record 2.
         t.Call(Find::kEqual, b, Le16(40));
         return t.Call(Find::kNext, b);
       }},
      {"delete twice", 8, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.e().Begin();  // undone after the case
         t.Call(Find::kEqual, b, Le16(1));
         t.e().Delete(b);
         return t.e().Delete(b);
       }},
      {"next at the end", 9, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kLast, b);
         return t.Call(Find::kNext, b);
       }},
      {"last on an empty file", 9, [](T& t) {
         return t.Call(Find::kLast, t.CreateOpen("EMPTY.DDF", FieldDdfSpec()));
       }},
      {"update of a key that is not modifiable", 10, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1));
         // The id and the name stay the same; only the file number goes from 1 to 2. A changed
         // name is accepted elsewhere, so it is the file number that is refused.
         return on::Update(t.e(), b, FieldRecord(1, 2, "Xf$Id"));
       }},
      {"open of an empty name", 11, [](T& t) { return t.e().Open(t.NewBlock(), "", 0); }},
      {"create of an empty name", 11, [](T& t) { return on::Create(t.e(), "", FieldDdfSpec()); }},
      {"open of a missing file", 12, [](T& t) { return t.e().Open(t.NewBlock(), t.Name("NONE.DDF"), 0); }},
      {"key buffer shorter than the key", 21, [](T& t) {
         return t.Call(Find::kEqual, t.Open("FIELD.DDF"), std::string(1, '\1'));
       }},
      {"key buffer shorter than the key, next", 21, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1));
         // Get Next does not search by the buffer's contents, but the length is checked all the
         // same.
         return t.Call(Find::kNext, b, "", 0);
       }},
      {"data buffer shorter than the record", 22, [](T& t) {
         return t.Call(Find::kLast, t.Open("FIELD.DDF"), "  ", 0, 31);
       }},
      {"insert one byte long", 22, [](T& t) {
         return on::Insert(t.e(), t.Open("FIELD.DDF"), FieldRecord(30, 1, "Z") + "!");
       }},
      {"update of the wrong length", 22, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1));
         return on::Update(t.e(), b, FieldRecord(1, 1, "Xf$Id").substr(0, 30));
       }},
      {"create with a layout one byte short", 22, [&](T& t) {
         return create(t, FieldDdfSpec().substr(0, 95));
       }},
      {"create with page size 1000", 24, [&](T& t) {
         return create(t, Spec(32, 1000, {{{1, 2, 256, 14}}}));
       }},
      {"create without keys", 26, [&](T& t) { return create(t, Spec(32, 512, {})); }},
      {"create with a key past the record", 27, [&](T& t) {
         // Positions count from 1: a two-byte key at 32 would need byte 33 of a 32-byte record.
         return create(t, Spec(32, 512, {{{32, 2, 256, 14}}}));
       }},
      {"create with record length 0", 28, [&](T& t) {
         return create(t, Spec(0, 512, {{{1, 2, 256, 14}}}));
       }},
      {"create with a 3-byte integer key", 29, [&](T& t) {
         return create(t, Spec(32, 512, {{{1, 3, 256, 14}}}));
       }},
      {"create with segments that disagree", 45, [&](T& t) {
         // One key of two segments whose third values, 257 and 256, do not match.
         return create(t, Spec(32, 512, {{{1, 2, 257, 14}, {3, 2, 256, 14}}}));
       }},
      {"create with key type 7", 49, [&](T& t) {
         return create(t, Spec(32, 512, {{{1, 2, 256, 7}}}));
       }},
      {"open of an open block", 23, [](T& t) {
         // The inner Open hands over a block that is already in use. The same file through a fresh
         // block would be allowed.
         return t.e().Open(t.Open("FIELD.DDF"), t.Name("FIELD.DDF"), 0);
       }},
      {"create over an existing record file", 25, [](T& t) {
         return on::Create(t.e(), t.Name("FIELD.DDF"), FieldDdfSpec());
       }},
      {"create over a foreign file", 25, [](T& t) {
         t.backend_.MakeForeign("OTHER.DAT");
         return on::Create(t.e(), t.Name("OTHER.DAT"), FieldDdfSpec());
       }},
      {"open of a foreign file", 30, [](T& t) {
         t.backend_.MakeForeign("ALIEN.DAT");
         return t.e().Open(t.NewBlock(), t.Name("ALIEN.DAT"), 0);
       }},
      {"insert through a read-only open", 46, [](T& t) {
         return on::Insert(t.e(), t.Open("FIELD.DDF", -2), FieldRecord(30, 1, "Z"));
       }},
      {"delete through a read-only open", 46, [](T& t) {
         Block& b = t.Open("FIELD.DDF", -2);
         // Reading works through a read-only open, so the block has a current record and Delete
         // answers 46, not 8.
         t.Call(Find::kEqual, b, Le16(1));
         return t.e().Delete(b);
       }},
      {"insert in a read transaction", 46, [](T& t) {
         // Opened before Begin, because inside a transaction Open would answer 41.
         Block& b = t.Open("FIELD.DDF");
         t.e().Begin(engine::TransactionMode::kRead);
         return on::Insert(t.e(), b, FieldRecord(30, 1, "Z"));
       }},
      {"open of a file open exclusively", 85, [](T& t) {
         // This block stays open while the next line tries the same file; it is closed by the
         // cleanup after the case.
         t.Open("FIELD.DDF", -4);
         return t.e().Open(t.NewBlock(), t.Name("FIELD.DDF"), 0);
       }},
      {"exclusive open of an open file", 85, [](T& t) {
         t.Open("FIELD.DDF");
         return t.e().Open(t.NewBlock(), t.Name("FIELD.DDF"), -4);
       }},
      {"read-only open of an exclusive file", 85, [](T& t) {
         t.Open("FIELD.DDF", -4);
         return t.e().Open(t.NewBlock(), t.Name("FIELD.DDF"), -2);
       }},
      {"unknown open mode", 88, [](T& t) {
         return t.e().Open(t.NewBlock(), t.Name("FIELD.DDF"), -1);
       }},
  };
  this->SeededFields();
  // The seeding block has to be closed, or the cases that open the file exclusively would get 85
  // on their first Open.
  ASSERT_EQ(this->e().Close(*this->blocks_.back()), 0);
  for (const StatusCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(*this), c.status);
    // Back to the seeded FIELD.DDF and nothing open.
    this->e().Abort();
    // The Abort comes first because Close inside a transaction answers 41 and would leave the file
    // open for the next case. Blocks that a case never opened or has already closed answer 3 here,
    // which does not matter.
    for (auto& block : this->blocks_) this->e().Close(*block);
    this->blocks_.clear();
    Block& check = this->Open("FIELD.DDF");
    // An Open here also proves that no exclusive open was left behind by the case.
    EXPECT_EQ(on::Walk(this->e(), check).size(), 17u) << "the case changed nothing";
    this->e().Close(check);
    this->blocks_.clear();
  }
}

// ---------------------------------------------------------------------------
// Transactions.

TYPED_TEST(ContractTest, EndMakesATwoFileTransactionVisibleAndAbortUndoesIt) {
  auto& e = this->e();
  Block& files = this->CreateOpen("FILE.DDF", FileDdfSpec());
  Block& fields = this->SeededFields();
  ASSERT_EQ(on::Insert(e, files, LocatedFileRecord(1, "X$File")), 0);
  // The full records are kept, not just counts, so that an update left in place by the Abort would
  // show.
  const auto filesBefore = on::Walk(e, files);
  const auto fieldsBefore = on::Walk(e, fields);

  ASSERT_EQ(e.Begin(), 0);
  ASSERT_EQ(on::Insert(e, files, LocatedFileRecord(2, "X$Field")), 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, fields, 0, Le16(3)).status, 0);
  ASSERT_EQ(on::Update(e, fields, FieldRecord(3, 1, "Changed")), 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, fields, 0, Le16(4)).status, 0);
  ASSERT_EQ(e.Delete(fields), 0);
  // The refused insert must not end or spoil the transaction; the insert, walk and Abort after it
  // still belong to it.
  EXPECT_EQ(on::Insert(e, fields, FieldRecord(40, 1, "Xf$Name")), 5)
      << "a taken key inside a transaction";
  ASSERT_EQ(on::Insert(e, fields, FieldRecord(40, 9, "New")), 0) << "and it goes on";
  EXPECT_EQ(on::Walk(e, files).size(), 2u) << "seen inside";
  ASSERT_EQ(e.Abort(), 0);
  EXPECT_EQ(on::Walk(e, files), filesBefore);
  EXPECT_EQ(on::Walk(e, fields), fieldsBefore);

  // Ids 2 and 40 are used a second time, which works only if the Abort really freed them.
  ASSERT_EQ(e.Begin(), 0);
  ASSERT_EQ(on::Insert(e, files, LocatedFileRecord(2, "X$Field")), 0);
  ASSERT_EQ(on::Insert(e, fields, FieldRecord(40, 9, "New")), 0);
  ASSERT_EQ(e.End(), 0);
  EXPECT_EQ(on::Walk(e, files).size(), 2u);
  // The 17 seeded records and the new one: the record 4 deleted before the Abort is counted again.
  EXPECT_EQ(on::Walk(e, fields).size(), 18u);
}

TYPED_TEST(ContractTest, TransactionStatuses) {
  Block& fields = this->SeededFields();
  auto& e = this->e();
  struct Step {
    const char* name;
    std::function<std::int16_t()> run;
    std::int16_t status;
  };
  // The steps form one session and depend on their order. The read in the read transaction gives
  // the block a current record, so the Update and Delete after it answer 46 and not 8.
  const Step steps[] = {
      {"end without begin", [&] { return e.End(); }, 39},
      {"abort without begin", [&] { return e.Abort(); }, 39},
      {"begin", [&] { return e.Begin(); }, 0},
      {"begin inside", [&] { return e.Begin(); }, 37},
      {"close inside", [&] { return e.Close(fields); }, 41},
      {"open inside", [&] { return e.Open(this->NewBlock(), this->Name("FIELD.DDF"), 0); }, 41},
      {"create inside", [&] { return on::Create(e, this->Name("NEW.DDF"), FileDdfSpec()); }, 41},
      {"a read inside", [&] { return this->Call(Find::kLast, fields); }, 0},
      {"end", [&] { return e.End(); }, 0},
      {"end again", [&] { return e.End(); }, 39},
      {"a read transaction", [&] { return e.Begin(engine::TransactionMode::kRead); }, 0},
      {"reads in it", [&] { return this->Call(Find::kEqual, fields, Le16(3)); }, 0},
      {"update in it", [&] { return on::Update(e, fields, SeedRecord(3)); }, 46},
      {"delete in it", [&] { return e.Delete(fields); }, 46},
      {"its end", [&] { return e.End(); }, 0},
      {"close after", [&] { return e.Close(fields); }, 0},
      {"open of the file never made", [&] {
         // Status 12 shows that the Create refused inside the transaction left no file behind.
         return e.Open(this->NewBlock(), this->Name("NEW.DDF"), 0);
       }, 12},
  };
  for (const Step& s : steps) EXPECT_EQ(s.run(), s.status) << s.name;
}

}  // namespace
}  // namespace qw::testing
