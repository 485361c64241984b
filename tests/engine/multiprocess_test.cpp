// Several programs on the same files: exclusive opens, conflicts, busy
// files, and programs killed with SIGKILL in the middle of their writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/record_manager.h"
#include "engine/sqlite/engine.h"
#include "peer_process.h"
#include "stream_record.h"
#include "test_files.h"

namespace qw::testing {
namespace {

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateFile(dir_.File("A.DAT"), StreamSpec()), 0);
    ASSERT_EQ(CreateFile(dir_.File("B.DAT"), StreamSpec()), 0);
  }
  void TearDown() override {
    engine::Engine::Process()->SetBusyTimeout(engine::kDefaultBusyTimeoutMs);
  }

  // A.DAT with record 1, open here in `block` and in `peer`, with a busy
  // timeout short enough to see a wait end.
  void ShareOneRecord(PositionBlock& block, PeerProcess& peer) {
    engine::Engine::Process()->SetBusyTimeout(100);
    ASSERT_EQ(OpenFile(block, dir_.File("A.DAT")), 0);
    ASSERT_EQ(Insert(block, StreamRecord(1, 1)), 0);
    ASSERT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " 0"), "0");
  }

  // Shares the file with `peer` holding records 1 and 2, `block` standing on
  // record 2, the last one.
  void StandOnTheLastOfTwo(PositionBlock& block, PeerProcess& peer) {
    ASSERT_NO_FATAL_FAILURE(ShareOneRecord(block, peer));
    ASSERT_EQ(Insert(block, StreamRecord(2, 1)), 0);
    ASSERT_EQ(Get(kOpGetLast, block, 1, Le64(0)).record, StreamRecord(2, 1));
  }

  // Every record of a file, checked to be readable from end to end. A
  // normal open first finishes what a killed writer left: the walk's
  // read-only open would refuse it.
  std::vector<std::string> Records(const std::string& name) {
    PositionBlock block = FreshBlock();
    EXPECT_EQ(OpenFile(block, dir_.File(name)), 0);
    CloseFile(block);
    return Walk(dir_.File(name));
  }

  TempDir dir_;
};

TEST_F(MultiProcessTest, AnExclusiveOpenKeepsEveryOtherOpenOut) {
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " -4"), "0");
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, dir_.File("A.DAT")), 85);
  EXPECT_EQ(OpenFile(block, dir_.File("A.DAT"), -2), 85);
  EXPECT_EQ(OpenFile(block, dir_.File("A.DAT"), -4), 85);
  EXPECT_EQ(OpenFile(block, dir_.File("B.DAT")), 0) << "other files are free";
  EXPECT_EQ(CloseFile(block), 0);
  ASSERT_EQ(peer.Ask("close 0"), "0");
  ASSERT_EQ(OpenFile(block, dir_.File("A.DAT")), 0);

  // And the other way round: an open elsewhere refuses an exclusive one.
  EXPECT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " -4"), "85");
  EXPECT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " 0"), "0");
  EXPECT_EQ(peer.Ask("close 0"), "0");
  EXPECT_EQ(CloseFile(block), 0);
  EXPECT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " -4"), "0");
  // A program that dies releases its exclusive open.
  peer.Kill();
  EXPECT_EQ(OpenFile(block, dir_.File("A.DAT"), -4), 0);
  EXPECT_EQ(CloseFile(block), 0);
}

TEST_F(MultiProcessTest, AChangeByAnotherProgramAnswersConflict) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir_.File("A.DAT")), 0);
  for (std::uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(block, StreamRecord(id, 10)), 0);
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " 0"), "0");

  ASSERT_EQ(Get(kOpGetEqual, block, 0, Le32(2)).status, 0);
  ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(2))), "0 " + Hex(StreamRecord(2, 10)));
  ASSERT_EQ(peer.Ask("update 0 " + Hex(StreamRecord(2, 20))), "0");
  EXPECT_EQ(Update(block, StreamRecord(2, 30)), 80);
  EXPECT_EQ(Delete(block), 80);
  GetResult again = Get(kOpGetEqual, block, 0, Le32(2));
  EXPECT_EQ(again.record, StreamRecord(2, 20)) << "the other program's write is seen";
  EXPECT_EQ(Update(block, StreamRecord(2, 30)), 0);

  // Deleted by the other program.
  ASSERT_EQ(Get(kOpGetEqual, block, 0, Le32(3)).status, 0);
  ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(3))), "0 " + Hex(StreamRecord(3, 10)));
  ASSERT_EQ(peer.Ask("delete 0"), "0");
  EXPECT_EQ(Update(block, StreamRecord(3, 30)), 80);
  // And the other program sees this one's update.
  EXPECT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(2))), "0 " + Hex(StreamRecord(2, 30)));
  EXPECT_EQ(CloseFile(block), 0);
}

// Ids are never given twice among programs: a position on a record that
// another program deleted as the last one finds what that program inserts
// next with an equal value, and a transaction here after the other
// program's insert takes an id above it.
TEST_F(MultiProcessTest, AnotherProgramGivesNoIdOfADeletedLastRecordAgain) {
  PositionBlock block = FreshBlock();
  PeerProcess peer;
  ASSERT_NO_FATAL_FAILURE(StandOnTheLastOfTwo(block, peer));
  ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(2))), "0 " + Hex(StreamRecord(2, 1)));
  ASSERT_EQ(peer.Ask("delete 0"), "0");
  ASSERT_EQ(peer.Ask("insert 0 " + Hex(StreamRecord(3, 1))), "0");
  EXPECT_EQ(Get(kOpGetNext, block, 1, Le64(1)).record, StreamRecord(3, 1));

  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(block, StreamRecord(4, 1)), 0);
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(peer.Ask("insert 0 " + Hex(StreamRecord(5, 1))), "0");
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  EXPECT_EQ(Insert(block, StreamRecord(6, 1)), 0);
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  std::vector<std::uint32_t> order;
  for (GetResult r = Get(kOpGetGreaterOrEqual, block, 1, Le64(0)); r.status == 0;
       r = Get(kOpGetNext, block, 1, r.key)) {
    order.push_back(StreamId(r.record));
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3, 4, 5, 6})) << "equal values in insertion order";
  EXPECT_EQ(CloseFile(block), 0);
}

// A file emptied in key order in one transaction, as a load over a
// dictionary empties it, marks the id of its last record all the same.
TEST_F(MultiProcessTest, AnotherProgramEmptyingAFileInOneTransactionGivesNoIdAgain) {
  PositionBlock block = FreshBlock();
  PeerProcess peer;
  ASSERT_NO_FATAL_FAILURE(StandOnTheLastOfTwo(block, peer));
  ASSERT_EQ(peer.Ask("begin"), "0");
  for (const std::uint32_t id : {1u, 2u}) {
    ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(id))), "0 " + Hex(StreamRecord(id, 1)));
    ASSERT_EQ(peer.Ask("delete 0"), "0");
  }
  ASSERT_EQ(peer.Ask("end"), "0");
  ASSERT_EQ(peer.Ask("insert 0 " + Hex(StreamRecord(3, 1))), "0");
  EXPECT_EQ(Get(kOpGetNext, block, 1, Le64(1)).record, StreamRecord(3, 1));
  EXPECT_EQ(CloseFile(block), 0);
}

TEST_F(MultiProcessTest, ALockedFileIsWaitedForBrieflyThenInUse) {
  PositionBlock block = FreshBlock();
  PeerProcess peer;
  ASSERT_NO_FATAL_FAILURE(ShareOneRecord(block, peer));
  ASSERT_EQ(peer.Ask("begin"), "0");
  ASSERT_EQ(peer.Ask("insert 0 " + Hex(StreamRecord(2, 2))), "0");

  // The other program's transaction holds the file's write lock.
  EXPECT_EQ(Insert(block, StreamRecord(3, 3)), 85);
  EXPECT_EQ(Get(kOpGetEqual, block, 0, Le32(1)).status, 0) << "reads go on";
  EXPECT_EQ(Get(kOpGetEqual, block, 0, Le32(2)).status, 4) << "nothing uncommitted";
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  EXPECT_EQ(Insert(block, StreamRecord(3, 3)), 85);
  EXPECT_EQ(Transaction(kOpAbortTransaction), 0);

  ASSERT_EQ(peer.Ask("end"), "0");
  EXPECT_EQ(Insert(block, StreamRecord(3, 3)), 0);
  EXPECT_EQ(Get(kOpGetEqual, block, 0, Le32(2)).status, 0);
  EXPECT_EQ(CloseFile(block), 0);
}

// A read transaction sees one state and leaves the write lock to others;
// only their commit waits for it to end.
TEST_F(MultiProcessTest, AReadTransactionTakesNoWriteLockAndSeesOneState) {
  PositionBlock block = FreshBlock();
  PeerProcess peer;
  ASSERT_NO_FATAL_FAILURE(ShareOneRecord(block, peer));
  ASSERT_EQ(peer.Ask("begin " + std::to_string(kReadTransaction)), "0");
  ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(1))), "0 " + Hex(StreamRecord(1, 1)));
  EXPECT_EQ(peer.Ask("insert 0 " + Hex(StreamRecord(9, 9))), "46") << "a read transaction writes nothing";

  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Get(kOpGetEqual, block, 0, Le32(1)).status, 0) << "the write lock is free";
  ASSERT_EQ(Insert(block, StreamRecord(2, 2)), 0);
  EXPECT_EQ(Transaction(kOpEndTransaction), 85) << "the commit waits for the reader";
  EXPECT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(2))), "4 ") << "the reader's state stays";
  ASSERT_EQ(peer.Ask("end"), "0");
  EXPECT_EQ(Transaction(kOpEndTransaction), 0);
  EXPECT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(2))), "0 " + Hex(StreamRecord(2, 2)));
  EXPECT_EQ(CloseFile(block), 0);
}

bool g_quit = false;
bool Quit() { return g_quit; }

// A commit waiting for another program's read lock gives up as soon as the
// interrupt check asks, long before its busy timeout; the transaction goes
// on and can be undone.
TEST_F(MultiProcessTest, AWaitForALockStopsWhenTheInterruptCheckAsks) {
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " 0"), "0");
  ASSERT_EQ(peer.Ask("begin " + std::to_string(kReadTransaction)), "0");
  ASSERT_EQ(peer.Ask("get 5 0 0 " + Hex(Le32(1))), "4 ") << "the peer holds its read lock";
  engine::Engine* e = engine::Engine::Process();
  e->SetBusyTimeout(600000);
  e->SetInterruptCheck(&Quit);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir_.File("A.DAT")), 0);
  const std::string before = ReadBytes(dir_.File("A.DAT"));
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  ASSERT_EQ(Insert(block, StreamRecord(1, 1)), 0);
  g_quit = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Transaction(kOpEndTransaction), 95);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "not the busy timeout";
  g_quit = false;
  e->SetInterruptCheck(nullptr);
  EXPECT_EQ(Transaction(kOpAbortTransaction), 0);
  EXPECT_TRUE(ReadBytes(dir_.File("A.DAT")) == before);
  ASSERT_EQ(peer.Ask("end"), "0");
  EXPECT_EQ(CloseFile(block), 0);
}

TEST_F(MultiProcessTest, AKilledWriterLosesNoInsertThatAnswered) {
  std::mt19937 random(5);
  std::uint32_t next = 1;
  std::set<std::uint32_t> acknowledged;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      PeerProcess peer;
      ASSERT_EQ(peer.Ask("open 0 " + dir_.File("A.DAT") + " 0"), "0");
      peer.Send("inserts 0 " + std::to_string(next) + " 1000000");
      const int wanted = 3 + static_cast<int>(random() % 30);
      for (int seen = 0; seen < wanted;) {
        const std::string line = peer.ReadLine();
        ASSERT_EQ(line.rfind("ok ", 0), 0u) << line;
        acknowledged.insert(static_cast<std::uint32_t>(std::stoul(line.substr(3))));
        ++seen;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      peer.Kill();
      for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) {
        if (line.rfind("ok ", 0) == 0) {
          acknowledged.insert(static_cast<std::uint32_t>(std::stoul(line.substr(3))));
        }
      }
    }
    std::set<std::uint32_t> stored;
    for (const std::string& record : Records("A.DAT")) stored.insert(StreamId(record));
    for (std::uint32_t id : acknowledged) ASSERT_TRUE(stored.count(id)) << "lost insert " << id;
    ASSERT_LE(stored.size(), acknowledged.size() + 1) << "at most the unanswered one more";
    acknowledged = stored;
    next = *stored.rbegin() + 1;
  }
}

// Each of the peer's transactions adds a run of records to both files and
// sets their counter records to its number; a kill at any point must leave
// both files at the same transaction.
TEST_F(MultiProcessTest, AKilledTransactionLeavesBothFilesBeforeOrAfter) {
  {
    PositionBlock a = FreshBlock();
    PositionBlock b = FreshBlock();
    ASSERT_EQ(OpenFile(a, dir_.File("A.DAT")), 0);
    ASSERT_EQ(OpenFile(b, dir_.File("B.DAT")), 0);
    ASSERT_EQ(Insert(a, StreamRecord(0, 0)), 0);
    ASSERT_EQ(Insert(b, StreamRecord(0, 0)), 0);
    ASSERT_EQ(CloseFile(a), 0);
    ASSERT_EQ(CloseFile(b), 0);
  }
  std::mt19937 random(9);
  int answeredLate = 0;
  std::set<std::string> emptySuperJournals;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::uint64_t lastAnswered = 0;
    {
      PeerProcess peer;
      // The files in either order, so either one is the connection's main.
      const bool swap = round % 2 == 1;
      ASSERT_EQ(peer.Ask("open 0 " + dir_.File(swap ? "B.DAT" : "A.DAT") + " 0"), "0");
      ASSERT_EQ(peer.Ask("open 1 " + dir_.File(swap ? "A.DAT" : "B.DAT") + " 0"), "0");
      peer.Send("transactions 0 1 " + std::to_string(round) + " 1000000");
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 40000));
      peer.Kill();
      for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) {
        ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
        lastAnswered = std::stoull(line.substr(10));
      }
    }
    // Each run starts from the counters alone, so the files must hold the
    // counter at the last transaction kept and the records it and the
    // earlier ones of this run added: the peer's sizes, drawn as it does.
    const std::vector<std::string> recordsA = Records("A.DAT");
    const std::vector<std::string> recordsB = Records("B.DAT");
    ASSERT_FALSE(recordsA.empty());
    EXPECT_EQ(recordsA, recordsB) << "both files at the same transaction";
    const std::uint64_t reached = StreamValue(recordsA.front());
    EXPECT_GE(reached, lastAnswered) << "an End that answered 0 is kept";
    EXPECT_LE(reached, lastAnswered + 1);
    if (reached == lastAnswered + 1) ++answeredLate;
    std::mt19937 sizes(static_cast<unsigned>(round));
    std::uint32_t records = 0;
    for (std::uint64_t k = 0; k < reached; ++k) records += 1 + sizes() % 8;
    ASSERT_EQ(recordsA.size(), records + 1u);
    for (std::uint32_t i = 0; i <= records; ++i) {
      ASSERT_EQ(StreamId(recordsA[i]), i) << "whole runs only";
    }
    // The next run starts over: empty both files but for the counters.
    for (const char* name : {"A.DAT", "B.DAT"}) {
      PositionBlock block = FreshBlock();
      ASSERT_EQ(OpenFile(block, dir_.File(name)), 0);
      ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
      for (GetResult r = Get(kOpGetGreater, block, 0, Le32(0)); r.status == 0;
           r = Get(kOpGetNext, block, 0, r.key)) {
        ASSERT_EQ(Delete(block), 0);
      }
      ASSERT_EQ(Get(kOpGetEqual, block, 0, Le32(0)).status, 0);
      ASSERT_EQ(Update(block, StreamRecord(0, 0)), 0);
      ASSERT_EQ(Transaction(kOpEndTransaction), 0);
      ASSERT_EQ(CloseFile(block), 0);
    }
    // A kill between SQLite's making a super-journal and its first use
    // leaves it behind; opening the files removes it once it lists them. An
    // empty one (killed before it was written) names no files and stays.
    for (const std::string& name : dir_.Names()) {
      if (name.find("-mj") == std::string::npos) continue;
      if (ReadBytes(dir_.File(name)).empty()) {
        emptySuperJournals.insert(name);
      } else {
        ADD_FAILURE() << "a super-journal is left: " << name;
      }
    }
  }
  std::printf("%zu empty super-journals left\n", emptySuperJournals.size());
  std::printf("%d of 40 kills fell between a commit and its answer\n", answeredLate);
}

}  // namespace
}  // namespace qw::testing
