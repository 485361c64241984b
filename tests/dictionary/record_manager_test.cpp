// The record-manager contract through CallRecordManager: every operation on
// the dictionary's own layouts, every status it answers, several position
// blocks on one file, and transactions over two files.
#include "dictionary/record_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "test_files.h"

namespace qw::testing {
namespace {

using engine::Find;

// The operation of a Get by `how`.
std::int16_t GetOp(Find how) {
  // kNext leaves the switch for the return at the end, so there is a return on each path. With no
  // default label, a value outside the enumeration would also become a Get Next.
  switch (how) {
    case Find::kEqual:
      return kOpGetEqual;
    case Find::kGreater:
      return kOpGetGreater;
    case Find::kGreaterOrEqual:
      return kOpGetGreaterOrEqual;
    case Find::kLast:
      return kOpGetLast;
    case Find::kNext:
      break;
  }
  return kOpGetNext;
}

class RecordManagerTest : public ::testing::Test {
 protected:
  // The abort comes first because a Close inside a transaction answers 41 and would leave the file
  // open. Both statuses are ignored: with no transaction running the abort answers 39, and a block
  // the test has already closed answers 3.
  void TearDown() override {
    Transaction(kOpAbortTransaction);
    for (auto& block : blocks_) CloseFile(*block);
  }

  // Each block has its own heap allocation, so the references handed to a test stay valid when a
  // later NewBlock makes the vector grow.
  PositionBlock& NewBlock() {
    blocks_.push_back(std::make_unique<PositionBlock>(FreshBlock()));
    return *blocks_.back();
  }

  // A second open of a file this test already made.
  PositionBlock& Open(const std::string& name, std::int16_t mode = 0) {
    // The checks here are EXPECT, not ASSERT, because a fatal assertion can only be used in a
    // function returning void and this one returns the block. After a failed open the test goes on
    // with a block that is not open.
    PositionBlock& block = NewBlock();
    EXPECT_EQ(OpenFile(block, dir_.File(name), mode), 0) << name;
    return block;
  }

  PositionBlock& CreateOpen(const std::string& name, const std::string& creation) {
    EXPECT_EQ(CreateFile(dir_.File(name), creation), 0) << name;
    return Open(name);
  }

  // FIELD.DDF with its 17 seed records, written in one transaction.
  PositionBlock& SeededFields() {
    // The inserts leave the block positioned on key 0, so it does not come back as a freshly
    // opened one. A test that needs a block without a position opens the file a second time.
    PositionBlock& block = CreateOpen("FIELD.DDF", FieldDdfSpec());
    EXPECT_EQ(Transaction(kOpBeginTransaction), 0);
    for (const SeedField& f : SeedFields()) EXPECT_EQ(Insert(block, Field(f)), 0);
    EXPECT_EQ(Transaction(kOpEndTransaction), 0);
    return block;
  }

  // The records met by a walk of `block` on `key` from `first` (a Get
  // result), and their ids.
  std::vector<std::string> RecordsFrom(PositionBlock& block, int key, GetResult first) {
    std::vector<std::string> records;
    // Each Get Next is handed the key value that the Get before it returned. The walk must stop
    // with 9, end of file; a `first` that already failed with 4 gives an empty list and a failed
    // expectation, so a missing starting record is not mistaken for an empty run.
    while (first.status == 0) {
      records.push_back(first.record);
      first = Get(kOpGetNext, block, static_cast<std::int16_t>(key), first.key);
    }
    EXPECT_EQ(first.status, 9);
    return records;
  }
  std::vector<int> IdsFrom(PositionBlock& block, int key, GetResult first) {
    std::vector<int> ids;
    for (const std::string& record : RecordsFrom(block, key, first)) ids.push_back(IdOf(record));
    return ids;
  }

  // Members are destroyed in reverse order, so the blocks go before the directory. The files
  // themselves are closed earlier, in TearDown, which runs before either destructor.
  TempDir dir_;
  std::vector<std::unique_ptr<PositionBlock>> blocks_;
};

// ---------------------------------------------------------------------------
// Reads on the seeded FIELD.DDF, one row per case (contract_cases.h).

TEST_F(RecordManagerTest, GetsFindTheRecordOfTheTable) {
  PositionBlock& block = SeededFields();
  for (const ReadCase& c : SeedReads()) {
    // The trace names the row in each failure reported below it, since all rows share the same
    // assertions.
    SCOPED_TRACE(c.name);
    ExpectRead(c, Get(GetOp(c.how), block, c.key, c.value));
  }
}

TEST_F(RecordManagerTest, GetNextWalksEveryKeyInOrder) {
  PositionBlock& block = SeededFields();
  // Each walk starts at the first key at or above w.low and runs to the end of the file, so w.ids
  // has to list everything from there on, not just one group.
  for (const SeedWalk& w : SeedWalks()) {
    EXPECT_EQ(IdsFrom(block, w.key, Get(kOpGetGreaterOrEqual, block, w.key, w.low)), w.ids)
        << w.name;
  }
}

TEST_F(RecordManagerTest, DuplicateValuesKeepInsertionOrder) {
  // Key 0 holds the id and key 1 the file id, so the same two bytes Le16(7) mean record 7 in one
  // call and file 7 in another. Only key 1 has equal values here, and its order must be that of
  // the inserts.
  PositionBlock& block = CreateOpen("FIELD.DDF", FieldDdfSpec());
  // Ids out of order, all with file 7, and the same name under key 2.
  for (int id : {9, 3, 7, 1, 5}) {
    ASSERT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(id), 7,
                                         "N" + std::to_string(id))), 0);
  }
  EXPECT_EQ(IdsFrom(block, 1, Get(kOpGetEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 7, 1, 5}));
  // Get Last on equal values gives the latest insert, id 5, and not the highest id, 9.
  EXPECT_EQ(IdOf(Get(kOpGetLast, block, 1, "  ").record), 5);
  // Deleting the middle of the run and inserting again puts it last.
  ASSERT_EQ(Get(kOpGetEqual, block, 0, Le16(7)).status, 0);
  // Delete takes the record of the latest Get, which was made by key 0, and removes it from the
  // other keys too. Taking 7 out of 9, 3, 7, 1, 5 and inserting it again gives 9, 3, 1, 5, 7.
  ASSERT_EQ(Delete(block), 0);
  ASSERT_EQ(Insert(block, FieldRecord(7, 7, "N7")), 0);
  EXPECT_EQ(IdsFrom(block, 1, Get(kOpGetEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 1, 5, 7}));
}

TEST_F(RecordManagerTest, InsertUpdateAndDeleteChangeWhatGetsFind) {
  // Key 0 is the file id and key 1 the name, padded with blanks to 20 bytes. Searches by name must
  // pad the same way, or the key buffer would be shorter than the key.
  PositionBlock& files = CreateOpen("FILE.DDF", FileDdfSpec());
  ASSERT_EQ(Insert(files, LocatedFileRecord(1, "X$File")), 0);
  ASSERT_EQ(Insert(files, LocatedFileRecord(2, "X$Field")), 0);
  ASSERT_EQ(Insert(files, LocatedFileRecord(3, "X$Index")), 0);

  // Update the modifiable name of record 2, found by its id.
  ASSERT_EQ(Get(kOpGetEqual, files, 0, Le16(2)).status, 0);
  // Update replaces the whole record that the Get made current, so the unchanged id has to be
  // supplied again. Afterwards the old name must be gone from key 1 and the new one must lead to
  // the same record.
  ASSERT_EQ(Update(files, LocatedFileRecord(2, "Renamed")), 0);
  EXPECT_EQ(Get(kOpGetEqual, files, 1, Padded("X$Field", 20)).status, 4);
  GetResult renamed = Get(kOpGetEqual, files, 1, Padded("Renamed", 20));
  EXPECT_EQ(renamed.status, 0);
  EXPECT_EQ(renamed.record, LocatedFileRecord(2, "Renamed"));

  // Delete record 1, found by Get Greater.
  ASSERT_EQ(Get(kOpGetGreater, files, 0, Le16(0)).status, 0);
  // Get Greater than 0 landed on id 1, so that is the record deleted. The searches below show it
  // gone both by its exact id and as the first record of the key.
  ASSERT_EQ(Delete(files), 0);
  EXPECT_EQ(Get(kOpGetEqual, files, 0, Le16(1)).status, 4);
  GetResult last = Get(kOpGetLast, files, 0, "  ");
  EXPECT_EQ(IdOf(last.record), 3);
  EXPECT_EQ(IdOf(Get(kOpGetGreaterOrEqual, files, 0, Le16(0)).record), 2);
}

TEST_F(RecordManagerTest, DeleteKeepsThePositionForGetNext) {
  // Key 1 is the file id, so the records of file 2 lie together. The test needs two things of a
  // Delete: no current record remains, yet the place in the key does.
  PositionBlock& block = SeededFields();
  GetResult r = Get(kOpGetEqual, block, 1, Le16(2));  // id 5, first of file 2
  std::vector<int> left;
  // The editor's removal: delete every record of file 2 while walking it.
  while (r.status == 0 && r.key.substr(0, 2) == Le16(2)) {
    ASSERT_EQ(Delete(block), 0);
    // Update and Delete both need a current record and answer 8 once it is deleted. These two
    // refused calls must not disturb the place either, since the Get Next below still goes on from
    // it.
    EXPECT_EQ(Update(block, r.record), 8) << "deleted: no current record";
    EXPECT_EQ(Delete(block), 8);
    r = Get(kOpGetNext, block, 1, r.key);
  }
  EXPECT_EQ(IdOf(r.record), 13) << "the walk goes on after the deleted run";
  EXPECT_EQ(Get(kOpGetEqual, block, 1, Le16(2)).status, 4);
}

TEST_F(RecordManagerTest, ThePositionFollowsAnUpdatedKey) {
  // The Update moves id 11 from Xe$Dec to Xz under key 2, and the position must move with it. Had
  // it stayed at the old value, Get Next would find the name that follows Xe$Dec instead of the
  // end of the file.
  PositionBlock& block = SeededFields();
  ASSERT_EQ(Get(kOpGetEqual, block, 2, Padded("Xe$Dec", 20)).status, 0);  // id 11
  ASSERT_EQ(Update(block, FieldRecord(11, 2, "Xz")), 0);
  GetResult next = Get(kOpGetNext, block, 2, std::string(20, ' '));
  EXPECT_EQ(next.status, 9) << "Xz sorts after every other name";
  EXPECT_EQ(IdOf(Get(kOpGetLast, block, 2, std::string(20, ' ')).record), 11);
}

TEST_F(RecordManagerTest, DataLengthIsWrittenByGetsOnly) {
  // These calls go straight to CallRecordManager because the length and the key are both passed in
  // and handed back, and the test has to look at the variables themselves.
  PositionBlock& block = CreateOpen("FIELD.DDF", FieldDdfSpec());
  std::string record = FieldRecord(1, 1, "A");
  std::string key = "  ";
  std::uint16_t length = 32;
  ASSERT_EQ(CallRecordManager(kOpInsert, block, record.data(), length, key, 0), 0);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(key, "  ") << "Insert leaves the key buffer";

  // The buffer is larger than the record on purpose: 500 goes in as the room available and 32
  // comes back as the size of the record read.
  std::vector<char> buffer(500);
  length = 500;
  key = Le16(1);
  ASSERT_EQ(CallRecordManager(kOpGetEqual, block, buffer.data(), length, key, 0), 0);
  EXPECT_EQ(length, 32);
  // The length is set again because the successful Get left 32 in it. With one record in the file,
  // Get Next runs off the end, and 500 must still be there.
  length = 500;
  ASSERT_EQ(CallRecordManager(kOpGetNext, block, buffer.data(), length, key, 0), 9);
  EXPECT_EQ(length, 500) << "a failed Get leaves it";
  // 77 is unlike any length used above, so a Close that wrote to the variable would show.
  length = 77;
  ASSERT_EQ(CallRecordManager(kOpClose, block, buffer.data(), length, key, 0), 0);
  EXPECT_EQ(length, 77);
}

TEST_F(RecordManagerTest, OnlyTheLowByteOfTheKeyNumberCounts) {
  PositionBlock& block = SeededFields();
  // FIELD.DDF has keys 0 to 3. 0x0100 has low byte 0 and reads key 0, 0x7F02 reads key 2, 0x00FF
  // is taken as -1, and 4 is one past the last key.
  EXPECT_EQ(IdOf(Get(kOpGetLast, block, 0x0100, "  ").record), 17);
  EXPECT_EQ(IdOf(Get(kOpGetEqual, block, 0x7F02, Padded("Xe$Dec", 20)).record), 11);
  EXPECT_EQ(Get(kOpGetLast, block, 0x00FF, "  ").status, 6) << "-1";
  EXPECT_EQ(Get(kOpGetLast, block, 0x0004, "  ").status, 6);

  // Open modes: 0x01FE is -2, read-only; 0x7FFC is -4, exclusive.
  PositionBlock& readOnly = Open("FIELD.DDF", 0x01FE);
  // The open itself succeeded, so the mode was understood as read-only; the refusal comes at the
  // first write.
  EXPECT_EQ(Insert(readOnly, FieldRecord(40, 1, "B")), 46);
  ASSERT_EQ(CloseFile(readOnly), 0);
  // Both opens have to be closed first, because an exclusive open of a file that is still open
  // answers 85.
  ASSERT_EQ(CloseFile(block), 0);
  PositionBlock& exclusive = Open("FIELD.DDF", 0x7FFC);
  PositionBlock& other = NewBlock();
  EXPECT_EQ(OpenFile(other, dir_.File("FIELD.DDF")), 85);
  ASSERT_EQ(CloseFile(exclusive), 0);
  // The block refused with 85 can be used again: a failed open does not leave it counted as open.
  EXPECT_EQ(OpenFile(other, dir_.File("FIELD.DDF")), 0);
}

TEST_F(RecordManagerTest, KeyValuesSortByValue) {
  PositionBlock& block = CreateOpen("NUMBERS.DAT", NumbersSpec());
  // Each record has a value for each key, so one set of records serves all the walks and each key
  // must sort them by its own type.
  for (const std::string& record : NumberRecords()) ASSERT_EQ(Insert(block, record), 0);
  for (int k = 0; k < kNumberKeys; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    const auto key = static_cast<std::int16_t>(k);
    // The walk starts from LowestNumber(k), which has to be at or below the stored values of that
    // key; a higher start would silently leave records out of the walk.
    ExpectNumberOrder(k, RecordsFrom(block, k, Get(kOpGetGreaterOrEqual, block, key, LowestNumber(k))));
  }
}

TEST_F(RecordManagerTest, PositionBlocksOnOneFileKeepTheirOwnPositions) {
  // The two blocks are placed on different keys and at different ends of the file, so a position
  // shared between them would show in the very next Get.
  PositionBlock& first = SeededFields();
  PositionBlock& second = Open("FIELD.DDF");
  GetResult a = Get(kOpGetEqual, first, 0, Le16(1));
  GetResult b = Get(kOpGetLast, second, 2, std::string(20, ' '));
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // The Get Last through the other block came in between, yet this block must still go from id 1
  // to id 2 by key 0.
  a = Get(kOpGetNext, first, 0, a.key);
  EXPECT_EQ(IdOf(a.record), 2);
  EXPECT_EQ(Get(kOpGetNext, second, 2, b.key).status, 9);
  // The second block stands on key 2, so a Get Next by key 0 answers 7, although the first block
  // has a position on that key.
  EXPECT_EQ(Get(kOpGetNext, second, 0, b.key).status, 7);
  // One block's insert is seen by the other; closing one leaves the other.
  ASSERT_EQ(Insert(second, FieldRecord(18, 4, "New")), 0);
  // The second block is closed before the first one reads, so the insert has to outlive the block
  // it was made through.
  ASSERT_EQ(CloseFile(second), 0);
  EXPECT_EQ(IdOf(Get(kOpGetLast, first, 0, "  ").record), 18);
  EXPECT_EQ(Get(kOpGetNext, second, 0, "  ").status, 3);
}

TEST_F(RecordManagerTest, ChangesThroughAnotherBlockAnswerConflict) {
  // Both blocks read the same record before either writes. The one that writes second must be
  // refused, or it would overwrite a change it has not seen.
  PositionBlock& mine = SeededFields();
  PositionBlock& theirs = Open("FIELD.DDF");
  ASSERT_EQ(Get(kOpGetEqual, mine, 0, Le16(3)).status, 0);
  ASSERT_EQ(Get(kOpGetEqual, theirs, 0, Le16(3)).status, 0);
  ASSERT_EQ(Update(theirs, FieldRecord(3, 1, "Changed")), 0);
  EXPECT_EQ(Update(mine, FieldRecord(3, 1, "Mine")), 80);
  // The conflict remains after the refused Update: Delete answers 80 too, until the record is read
  // again.
  EXPECT_EQ(Delete(mine), 80);
  // Read again, it goes through.
  ASSERT_EQ(Get(kOpGetEqual, mine, 0, Le16(3)).status, 0);
  EXPECT_EQ(Update(mine, FieldRecord(3, 1, "Mine")), 0);
  // A record deleted under a block's feet.
  ASSERT_EQ(Get(kOpGetEqual, theirs, 0, Le16(4)).status, 0);
  ASSERT_EQ(Get(kOpGetEqual, mine, 0, Le16(4)).status, 0);
  ASSERT_EQ(Delete(theirs), 0);
  // A record deleted through another block answers 80, while one deleted through the block itself
  // answers 8, as in the delete cases of the status table.
  EXPECT_EQ(Update(mine, FieldRecord(4, 1, "Gone")), 80);
}

// ---------------------------------------------------------------------------
// Every status, one named case each.

class StatusTest : public RecordManagerTest {
 public:
  using RecordManagerTest::CreateOpen;
  using RecordManagerTest::NewBlock;
  using RecordManagerTest::Open;
  using RecordManagerTest::SeededFields;
  using RecordManagerTest::TearDown;
  std::string File(const std::string& name) { return dir_.File(name); }
  // The status test creates this class as an ordinary object, so the pure virtual TestBody needs a
  // definition; the work is done by the functions in the table. The using declarations above make
  // the protected helpers public for those functions.
  void TestBody() override {}
};

// `run` receives a fixture of its own and returns the status of the call being tested. The caller
// compares it with `status`, so a row needs no assertion.
struct StatusCase {
  const char* name;
  std::int16_t status;
  std::function<std::int16_t(StatusTest&)> run;
};

// A Create that must leave no file behind when it fails.
std::int16_t CreateChecked(StatusTest& t, const std::string& creation) {
  const std::int16_t status = CreateFile(t.File("NEW.DDF"), creation);
  // Only a failed Create is checked for a leftover file. The status is passed on, so a Create that
  // wrongly succeeds still fails in the table's comparison.
  if (status != 0) {
    EXPECT_FALSE(Exists(t.File("NEW.DDF")));
  }
  return status;
}

// The key is taken by value because the record manager may write to it, and whatever it writes is
// dropped here. The defaults suit FIELD.DDF: two bytes are enough for key 0 and 32 is the length
// of its record.
std::int16_t Call(std::int16_t op, PositionBlock& block, std::string key = "  ",
                  std::int16_t keyNumber = 0, std::uint16_t length = 32) {
  std::vector<char> buffer(4096);
  return CallRecordManager(op, block, buffer.data(), length, key, keyNumber);
}

// Only the last status of a row is returned. Set-up calls such as Insert and Call go unchecked, so
// a failed preparation shows up as an unexpected final status.
const StatusCase kStatusCases[] = {
    {"unknown operation 7", 1, [](auto& t) { return Call(7, t.SeededFields()); }},
    {"unknown operation 12", 1, [](auto& t) { return Call(12, t.SeededFields()); }},
    {"unknown operation 55", 1, [](auto& t) { return Call(55, t.SeededFields()); }},
    {"unknown operation -1", 1, [](auto& t) { return Call(-1, t.SeededFields()); }},
    {"get through a fresh block", 3, [](auto& t) { return Call(kOpGetLast, t.NewBlock()); }},
    {"close of a fresh block", 3, [](auto& t) { return CloseFile(t.NewBlock()); }},
    {"get after close", 3, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       CloseFile(b);
       return Call(kOpGetLast, b);
     }},
    {"close twice", 3, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       CloseFile(b);
       return CloseFile(b);
     }},
    {"a copy of a closed block", 3, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       // The copy is made while the file is still open, so its bytes are those of an open block.
       // It must be refused after the Close all the same: the bytes alone do not make a block
       // valid.
       PositionBlock copy = b;
       CloseFile(b);
       return Call(kOpGetLast, copy);
     }},
    {"garbage in the block", 3, [](auto& t) {
       PositionBlock& b = t.NewBlock();
       // The pattern keeps the low byte of each value: 11, 48, 85 and so on, with byte 7 being
       // 270, kept as 14.
       for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 37 + 11);
       return Call(kOpGetLast, b);
     }},
    {"an open block with a byte changed", 3, [](auto& t) {
       // This is a copy, so the damage does not reach the fixture's own block and TearDown can
       // still close it. The exclusive or with 1 flips one bit, which changes the byte whatever
       // its value was.
       PositionBlock b = t.SeededFields();
       b[9] = static_cast<char>(b[9] ^ 1);
       return Call(kOpGetLast, b);
     }},
    {"equal, missing", 4, [](auto& t) { return Call(kOpGetEqual, t.SeededFields(), Le16(40)); }},
    {"insert of a taken unique key", 5, [](auto& t) {
       PositionBlock& b = t.CreateOpen("FILE.DDF", FileDdfSpec());
       Insert(b, LocatedFileRecord(1, "A"));
       return Insert(b, LocatedFileRecord(1, "B"));
     }},
    {"insert of a taken two-segment key", 5, [](auto& t) {
       // Id 30 is free and file ids may repeat, so what is already taken is the pair of file 1 and
       // the name Xf$Name.
       return Insert(t.SeededFields(), FieldRecord(30, 1, "Xf$Name"));
     }},
    {"update to a taken unique key", 5, [](auto& t) {
       PositionBlock& b = t.CreateOpen("FILE.DDF", FileDdfSpec());
       Insert(b, LocatedFileRecord(1, "A"));
       Insert(b, LocatedFileRecord(2, "B"));
       // No Get is needed here: the second Insert leaves record 2 current. The Update keeps its id
       // and asks for the name that record 1 holds.
       return Update(b, LocatedFileRecord(2, "A"));
     }},
    {"key number past the keys", 6, [](auto& t) { return Call(kOpGetLast, t.SeededFields(), "  ", 4); }},
    {"negative key number", 6, [](auto& t) { return Call(kOpGetLast, t.SeededFields(), "  ", -1); }},
    {"insert on a missing key", 6, [](auto& t) {
       return Insert(t.SeededFields(), FieldRecord(30, 1, "Z"), 9);
     }},
    {"next on another key", 7, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1), 0);
       // The buffer has the 22 bytes that key 3 needs, so a short buffer cannot be the reason for
       // the refusal.
       return Call(kOpGetNext, b, std::string(22, ' '), 3);
     }},
    {"next without a get", 8, [](auto& t) {
       t.SeededFields();
       // The block that did the seeding has a position from its inserts, so the case needs a
       // second open, which has none.
       return Call(kOpGetNext, t.Open("FIELD.DDF"));
     }},
    {"update without a get", 8, [](auto& t) {
       t.SeededFields();
       return Update(t.Open("FIELD.DDF"), FieldRecord(1, 1, "Xf$Id"));
     }},
    {"delete without a get", 8, [](auto& t) {
       t.SeededFields();
       return Delete(t.Open("FIELD.DDF"));
     }},
    {"next after an insert on another key", 7, [](auto& t) {
       PositionBlock& b = t.SeededFields();  // the inserts set key 0's position
       return Call(kOpGetNext, b, std::string(20, ' '), 2);
     }},
    {"next after a failed equal", 8, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1));
       // The first Get succeeds and sets a position; the failed one must take it away, or Get Next
       // would go on from id 1.
       Call(kOpGetEqual, b, Le16(40));
       return Call(kOpGetNext, b);
     }},
    {"delete twice", 8, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1));
       Delete(b);
       return Delete(b);
     }},
    {"next at the end", 9, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetLast, b);
       return Call(kOpGetNext, b);
     }},
    {"last on an empty file", 9, [](auto& t) {
       return Call(kOpGetLast, t.CreateOpen("FIELD.DDF", FieldDdfSpec()));
     }},
    {"greater past the last", 9, [](auto& t) { return Call(kOpGetGreater, t.SeededFields(), Le16(17)); }},
    {"update of a key that is not modifiable", 10, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1));
       // Id and name stay as they are and only the file id changes from 1 to 2. A change of the
       // name alone is accepted, as the test of the updated key shows.
       return Update(b, FieldRecord(1, 2, "Xf$Id"));
     }},
    {"open of an empty name", 11, [](auto& t) { return OpenFile(t.NewBlock(), ""); }},
    {"create of an empty name", 11, [](auto&) { return CreateFile("", FieldDdfSpec()); }},
    {"create of a name ending in a slash", 11, [](auto& t) {
       return CreateFile(t.File("dir/"), FieldDdfSpec());
     }},
    {"open of a missing file", 12, [](auto& t) { return OpenFile(t.NewBlock(), t.File("NONE.DDF")); }},
    {"open in a missing directory", 12, [](auto& t) {
       return OpenFile(t.NewBlock(), t.File("none/FIELD.DDF"));
     }},
    {"key buffer shorter than the key, equal", 21, [](auto& t) {
       return Call(kOpGetEqual, t.SeededFields(), std::string(1, '\1'));
     }},
    {"key buffer shorter than the key, last", 21, [](auto& t) {
       // Get Last does not search for the value in the buffer, yet the buffer must have room for
       // the key: 19 bytes are refused where key 2 takes 20.
       return Call(kOpGetLast, t.SeededFields(), std::string(19, ' '), 2);
     }},
    {"key buffer shorter than the key, next", 21, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1));
       return Call(kOpGetNext, b, "", 0);
     }},
    {"data buffer shorter than the record", 22, [](auto& t) {
       // The record has 32 bytes. The buffer behind the call is larger, so the stated length of 31
       // is what decides.
       return Call(kOpGetLast, t.SeededFields(), "  ", 0, 31);
     }},
    {"insert one byte short", 22, [](auto& t) {
       return Insert(t.SeededFields(), FieldRecord(30, 1, "Z").substr(0, 31));
     }},
    {"insert one byte long", 22, [](auto& t) {
       return Insert(t.SeededFields(), FieldRecord(30, 1, "Z") + "!");
     }},
    {"update of the wrong length", 22, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       Call(kOpGetEqual, b, Le16(1));
       return Update(b, FieldRecord(1, 1, "Xf$Id").substr(0, 30));
     }},
    {"create with a layout one byte short", 22, [](auto& t) {
       // The layout of FIELD.DDF has 96 bytes, so this one lacks its last byte.
       return CreateChecked(t, FieldDdfSpec().substr(0, 95));
     }},
    {"create with page size 1000", 24, [](auto& t) {
       // Spec takes the record length, the page size and the keys, each key a list of segments
       // with position, length, flags and type. The rows below change one of these values at a
       // time.
       return CreateChecked(t, Spec(32, 1000, {{{1, 2, 256, 14}}}));
     }},
    {"create without keys", 26, [](auto& t) { return CreateChecked(t, Spec(32, 512, {})); }},
    {"create with a key past the record", 27, [](auto& t) {
       // Positions count from 1, so two bytes at position 32 would need byte 33 of a 32-byte
       // record.
       return CreateChecked(t, Spec(32, 512, {{{32, 2, 256, 14}}}));
     }},
    {"create with record length 0", 28, [](auto& t) {
       return CreateChecked(t, Spec(0, 512, {{{1, 2, 256, 14}}}));
     }},
    {"create with a 3-byte integer key", 29, [](auto& t) {
       return CreateChecked(t, Spec(32, 512, {{{1, 3, 256, 14}}}));
     }},
    {"create with segments that disagree", 45, [](auto& t) {
       // Both segments belong to one key, but their flags, 257 and 256, differ in the lowest bit.
       return CreateChecked(t, Spec(32, 512, {{{1, 2, 257, 14}, {3, 2, 256, 14}}}));
     }},
    {"create with key type 7", 49, [](auto& t) {
       return CreateChecked(t, Spec(32, 512, {{{1, 2, 256, 7}}}));
     }},
    {"open of an open block", 23, [](auto& t) {
       PositionBlock& b = t.SeededFields();
       return OpenFile(b, t.File("FIELD.DDF"));
     }},
    {"create over an existing record file", 25, [](auto& t) {
       t.SeededFields();
       return CreateFile(t.File("FIELD.DDF"), FieldDdfSpec());
     }},
    {"create over a directory", 25, [](auto& t) { return CreateFile(t.File("."), FieldDdfSpec()); }},
    {"create in a missing directory", 35, [](auto& t) {
       return CreateFile(t.File("none/FIELD.DDF"), FieldDdfSpec());
     }},
    {"open of a directory", 30, [](auto& t) { return OpenFile(t.NewBlock(), t.File(".")); }},
    {"insert through a read-only open", 46, [](auto& t) {
       t.SeededFields();
       return Insert(t.Open("FIELD.DDF", -2), FieldRecord(30, 1, "Z"));
     }},
    {"update through a read-only open", 46, [](auto& t) {
       t.SeededFields();
       PositionBlock& b = t.Open("FIELD.DDF", -2);
       // Reading works through a read-only open and makes the record current, so the Update cannot
       // fail with 8 for want of a position.
       Call(kOpGetEqual, b, Le16(1));
       return Update(b, FieldRecord(1, 1, "Xf$Id"));
     }},
    {"delete through a read-only open", 46, [](auto& t) {
       t.SeededFields();
       PositionBlock& b = t.Open("FIELD.DDF", -2);
       Call(kOpGetEqual, b, Le16(1));
       return Delete(b);
     }},
    {"open of a file open exclusively", 85, [](auto& t) {
       CreateFile(t.File("A.DAT"), FieldDdfSpec());
       t.Open("A.DAT", -4);
       return OpenFile(t.NewBlock(), t.File("A.DAT"));
     }},
    {"exclusive open of an open file", 85, [](auto& t) {
       t.SeededFields();
       return OpenFile(t.NewBlock(), t.File("FIELD.DDF"), -4);
     }},
    {"read-only open of an exclusive file", 85, [](auto& t) {
       CreateFile(t.File("A.DAT"), FieldDdfSpec());
       t.Open("A.DAT", -4);
       return OpenFile(t.NewBlock(), t.File("A.DAT"), -2);
     }},
    {"a twelfth file open at once", 47, [](auto& t) {
       // The first file and ten attached to it are all one connection holds.
       for (int i = 0; i < 11; ++i) {
         const std::string name = "F" + std::to_string(i) + ".DAT";
         CreateFile(t.File(name), IndexDdfSpec());
         // -1 matches no status in the table, so a failure among the first eleven opens is not
         // taken for the expected refusal of the twelfth. The type is spelled out because all
         // returns of the lambda must agree.
         if (OpenFile(t.NewBlock(), t.File(name)) != 0) return std::int16_t{-1};
       }
       CreateFile(t.File("LAST.DAT"), IndexDdfSpec());
       return OpenFile(t.NewBlock(), t.File("LAST.DAT"));
     }},
    {"unknown open mode", 88, [](auto& t) {
       t.SeededFields();
       return OpenFile(t.NewBlock(), t.File("FIELD.DDF"), -1);
     }},
};

TEST(RecordManagerStatusTest, EveryStatusHasItsCase) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row gives it a new directory and new blocks, so the rows can use the
    // same file names.
    StatusTest t;
    EXPECT_EQ(c.run(t), c.status);
    // The test framework does not run TearDown for an object made by hand. Without this call the
    // row's files would stay open and count towards the limit on files open at once in the rows
    // that follow.
    t.TearDown();
  }
}

// ---------------------------------------------------------------------------
// Transactions.

TEST_F(RecordManagerTest, EndMakesATwoFileTransactionVisible) {
  PositionBlock& files = CreateOpen("FILE.DDF", FileDdfSpec());
  PositionBlock& fields = CreateOpen("FIELD.DDF", FieldDdfSpec());
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(files, LocatedFileRecord(1, "X$File")), 0);
  ASSERT_EQ(Insert(fields, FieldRecord(1, 1, "Xf$Id")), 0);
  ASSERT_EQ(Insert(fields, FieldRecord(2, 1, "Xf$Name")), 0);
  EXPECT_EQ(IdOf(Get(kOpGetLast, fields, 0, "  ").record), 2) << "seen inside";
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  // Walk is given the path instead of one of this test's blocks, so it shows what the End left in
  // each file.
  EXPECT_EQ(Walk(dir_.File("FILE.DDF")).size(), 1u);
  EXPECT_EQ(Walk(dir_.File("FIELD.DDF")).size(), 2u);
}

TEST_F(RecordManagerTest, AbortUndoesEveryFile) {
  PositionBlock& files = CreateOpen("FILE.DDF", FileDdfSpec());
  PositionBlock& fields = SeededFields();
  ASSERT_EQ(Insert(files, LocatedFileRecord(1, "X$File")), 0);
  // The contents are taken after the single Insert has committed on its own and before the
  // transaction begins, so the abort has to bring back exactly this state.
  const std::vector<std::string> filesBefore = Walk(dir_.File("FILE.DDF"));
  const std::vector<std::string> fieldsBefore = Walk(dir_.File("FIELD.DDF"));

  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  // The transaction makes an insert, an update and a delete, spread over two files, so the abort
  // has each kind of change to undo.
  ASSERT_EQ(Insert(files, LocatedFileRecord(2, "X$Field")), 0);
  ASSERT_EQ(Get(kOpGetEqual, fields, 0, Le16(3)).status, 0);
  ASSERT_EQ(Update(fields, FieldRecord(3, 1, "Changed")), 0);
  ASSERT_EQ(Get(kOpGetEqual, fields, 0, Le16(4)).status, 0);
  ASSERT_EQ(Delete(fields), 0);
  ASSERT_EQ(Insert(fields, FieldRecord(40, 9, "New")), 0);
  ASSERT_EQ(Transaction(kOpAbortTransaction), 0);

  // Whole records are compared, not just their number: one delete and one insert in FIELD.DDF
  // would cancel out in a count.
  EXPECT_EQ(Walk(dir_.File("FILE.DDF")), filesBefore);
  EXPECT_EQ(Walk(dir_.File("FIELD.DDF")), fieldsBefore);
  // Operations after the abort commit on their own again.
  ASSERT_EQ(Insert(files, LocatedFileRecord(2, "X$Field")), 0);
  EXPECT_EQ(Walk(dir_.File("FILE.DDF")).size(), 2u);
}

TEST_F(RecordManagerTest, TransactionStatuses) {
  PositionBlock& fields = SeededFields();
  struct Step {
    const char* name;
    std::function<std::int16_t()> run;
    std::int16_t status;
  };
  // The steps form one sequence and each depends on the state left by those before it: the refused
  // calls between begin and end must not end the transaction, or the later end would answer 39
  // instead of 0.
  const Step steps[] = {
      {"end without begin", [] { return Transaction(kOpEndTransaction); }, 39},
      {"abort without begin", [] { return Transaction(kOpAbortTransaction); }, 39},
      {"begin", [] { return Transaction(kOpBeginTransaction); }, 0},
      {"begin inside", [] { return Transaction(kOpBeginTransaction); }, 37},
      {"close inside", [&] { return CloseFile(fields); }, 41},
      {"open inside", [&] { return OpenFile(NewBlock(), dir_.File("FIELD.DDF")); }, 41},
      {"create inside", [&] { return CreateFile(dir_.File("NEW.DDF"), FileDdfSpec()); }, 41},
      {"a read inside", [&] { return Get(kOpGetLast, fields, 0, "  ").status; }, 0},
      {"end", [] { return Transaction(kOpEndTransaction); }, 0},
      {"end again", [] { return Transaction(kOpEndTransaction); }, 39},
      {"close after", [&] { return CloseFile(fields); }, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(s.run(), s.status) << s.name;
  // A Create refused with 41 must not leave a file behind, even after the transaction has ended
  // normally.
  EXPECT_FALSE(Exists(dir_.File("NEW.DDF")));
}

TEST_F(RecordManagerTest, ClosingTheFirstFileLeavesTheOthersWorking) {
  // The first file opened carries the others; closing it must not lose them.
  PositionBlock& files = CreateOpen("FILE.DDF", FileDdfSpec());
  PositionBlock& fields = SeededFields();
  PositionBlock& index = CreateOpen("INDEX.DDF", IndexDdfSpec());
  // The position is taken before the first file is closed and used after it, so closing that file
  // must keep both the other opens and where they stand.
  GetResult at = Get(kOpGetEqual, fields, 0, Le16(9));
  ASSERT_EQ(CloseFile(files), 0);
  EXPECT_EQ(IdOf(Get(kOpGetNext, fields, 0, at.key).record), 10);
  // A transaction must still cover the two remaining files: after the abort FIELD.DDF is back to
  // its 17 seed records and INDEX.DDF is empty.
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(fields, FieldRecord(18, 4, "More")), 0);
  ASSERT_EQ(Insert(index, IndexRecord({4, 18, 0, 0, 5})), 0);
  ASSERT_EQ(Transaction(kOpAbortTransaction), 0);
  EXPECT_EQ(Walk(dir_.File("FIELD.DDF")).size(), 17u);
  EXPECT_EQ(Walk(dir_.File("INDEX.DDF")).size(), 0u);
}

// A place that cannot be opened leaves the record manager as it was; a
// directory's puts the engine of record files back.
TEST_F(RecordManagerTest, APlaceThatCannotBeOpenedLeavesTheRecordManagerInstalled) {
  PositionBlock& files = CreateOpen("FILE.DDF", FileDdfSpec());
  const PlaceOpened unreachable =
      OpenDictionaryPlace(DictionaryPlace::Server("host=" + dir_.path() + "/no-server-here"));
  EXPECT_EQ(unreachable.status, 20);
  // rfind with start position 0 can match only at the beginning, so this checks that the message
  // starts with this text.
  EXPECT_EQ(unreachable.message.rfind("the server: ", 0), 0u) << unreachable.message;
  EXPECT_NE(unreachable.message.find("no-server-here"), std::string::npos) << unreachable.message;
  // 9 is the answer of an open but empty file. If the failed attempt had lost the open file, the
  // block would answer 3.
  EXPECT_EQ(Get(kOpGetLast, files, 0, "  ").status, 9);
  ASSERT_EQ(CloseFile(files), 0);

  const PlaceOpened directory = OpenDictionaryPlace(DictionaryPlace::Directory(dir_.path()));
  EXPECT_EQ(directory.status, 0);
  EXPECT_EQ(directory.message, "");
  EXPECT_EQ(OpenFile(NewBlock(), DictionaryPlace::Directory(dir_.path()).FileName("FILE.DDF")), 0);
}

}  // namespace
}  // namespace qw::testing
