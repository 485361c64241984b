// A full disk: the write answers 18 and the file keeps what it had.
#include <gtest/gtest.h>

#include <string>

#include "dictionary/record_manager.h"
#include "full_disk.h"
#include "test_files.h"

namespace qw::testing {
namespace {

// A FIELD.DDF of one record, open in `block`, and its bytes `before`.
class DiskFullTest : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_EQ(CreateFile(path, FieldDdfSpec()), 0);
    ASSERT_EQ(OpenFile(block, path), 0);
    ASSERT_EQ(Insert(block, FieldRecord(1, 1, "Kept")), 0);
    before = ReadBytes(path);
  }

  TempDir dir;
  const std::string path = dir.File("FIELD.DDF");
  PositionBlock block = FreshBlock();
  std::string before;
};

TEST_F(DiskFullTest, WritesAnswerDiskFullAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    FullDisk full;
    EXPECT_EQ(Insert(block, FieldRecord(2, 1, "Lost")), 18);
    ASSERT_EQ(Get(kOpGetEqual, block, 0, Le16(1)).status, 0);
    EXPECT_EQ(Update(block, FieldRecord(1, 1, "Changed")), 18);
    EXPECT_EQ(Delete(block), 18);
    EXPECT_EQ(CreateFile(dir.File("NEW.DDF"), FieldDdfSpec()), 18);
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(Exists(dir.File("NEW.DDF")));
  // With room again, the same block goes on.
  EXPECT_EQ(Insert(block, FieldRecord(2, 1, "Later")), 0);
  EXPECT_EQ(CloseFile(block), 0);
  EXPECT_EQ(Walk(path).size(), 2u);
}

TEST_F(DiskFullTest, ATransactionHitByAFullDiskIsUndoneWhole) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(block, FieldRecord(2, 1, "In")), 0);
  std::int16_t end;
  {
    FullDisk full;
    end = Transaction(kOpEndTransaction);
  }
  EXPECT_EQ(end, 18);
  // The transaction may still be open (End or Abort again) or already undone.
  const std::int16_t abort = Transaction(kOpAbortTransaction);
  EXPECT_TRUE(abort == 0 || abort == 39) << abort;
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(Walk(path).size(), 1u);
  EXPECT_EQ(CloseFile(block), 0);
}

// SQLite gives up the whole transaction when a write in it finds the disk
// full; what follows must not run outside it as if it were still open.
TEST_F(DiskFullTest, AFullDiskInsideATransactionEndsItWithNothingWritten) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  {
    FullDisk full;
    EXPECT_EQ(Insert(block, FieldRecord(2, 1, "In")), 18);
  }
  EXPECT_EQ(Insert(block, FieldRecord(3, 1, "After")), 36) << "the transaction is gone";
  EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 36);
  EXPECT_EQ(Transaction(kOpEndTransaction), 36);
  EXPECT_EQ(Transaction(kOpEndTransaction), 39) << "and over";
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(Insert(block, FieldRecord(3, 1, "After")), 0);
  EXPECT_EQ(CloseFile(block), 0);
  EXPECT_EQ(Walk(path).size(), 2u);
}

// The delete of the last record writes the file's id mark after it: a full
// disk there (the record's pages are already in the journal) must not leave
// the delete done under an answer of 18.
TEST_F(DiskFullTest, AFullDiskAtTheMarkOfADeletedLastRecordUndoesTheDelete) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(block, FieldRecord(2, 1, "Last")), 0);
  {
    FullDisk full;
    EXPECT_EQ(Delete(block), 18);
  }
  EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 36) << "the transaction is gone";
  EXPECT_EQ(Transaction(kOpEndTransaction), 36);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(CloseFile(block), 0);
  EXPECT_EQ(Walk(path).size(), 1u);
}

}  // namespace
}  // namespace qw::testing
