// Several clients of one server on the same tables: exclusive opens, changes
// by another client (80), locks held past the busy timeout, serialization
// failures, and clients killed with SIGKILL in the middle of a transaction.
// The other client is a second session of this process, or a child process
// where it must die.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_backends.h"
#include "line_pipe.h"
#include "stream_record.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;
using engine::ServerEngine;

// A child process running a body that reports on a pipe, one line at a time.
class Child {
 public:
  explicit Child(const std::function<void(int out)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    in_ = LineReader(fds[0]);
  }
  ~Child() {
    Kill();
    if (in_.fd() >= 0) ::close(in_.fd());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line, without its end; "" once the child is gone.
  std::string ReadLine() { return in_.ReadLine(); }
  void Kill() { KillAndWait(pid_); }

  static void Say(int out, const std::string& line) {
    if (!WriteLine(out, line)) ::_exit(3);
  }

 private:
  pid_t pid_ = -1;
  LineReader in_;
};

// One client's block on a file of stream records, with the operations the
// cases run through it.
struct Client {
  explicit Client(ServerEngine& engine) : e(engine) {}

  std::int16_t Open(const std::string& name, std::int8_t mode = 0) {
    return e.Open(block, name, mode);
  }
  std::int16_t Close() { return e.Close(block); }
  std::int16_t Insert(std::uint32_t id, std::uint64_t value) {
    return on::Insert(e, block, StreamRecord(id, value));
  }
  // Get Equal on the record with id `id`.
  GetResult Read(std::uint32_t id) { return on::Get(e, Find::kEqual, block, 0, Le32(id)); }
  // An Update of the current record to `id` with `value`.
  std::int16_t Update(std::uint32_t id, std::uint64_t value) {
    return on::Update(e, block, StreamRecord(id, value));
  }
  // Reads the record `id` and updates it to `value`: the first status that
  // is not 0, or 0.
  std::int16_t ReadAndUpdate(std::uint32_t id, std::uint64_t value) {
    const std::int16_t read = Read(id).status;
    return read != 0 ? read : Update(id, value);
  }
  std::int16_t Delete() { return e.Delete(block); }
  // Every record in the order of key `key`.
  std::vector<std::string> Walk(int key = 0) { return on::Walk(e, block, key); }

  ServerEngine& e;
  Block block = FreshBlock();
};

class ServerClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    schema_ = std::make_unique<TestSchema>();
    mine_ = schema_->Connect();
    theirs_ = schema_->Connect();
    ASSERT_NE(mine_, nullptr);
    ASSERT_NE(theirs_, nullptr);
    raw_ = schema_->Raw();
    ASSERT_EQ(on::Create(*mine_, "A.DAT", StreamSpec()), 0);
    ASSERT_EQ(on::Create(*mine_, "B.DAT", StreamSpec()), 0);
  }

  // The sessions of this test's schema on the server.
  int Sessions() {
    return std::stoi(raw_->Query(
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1",
        schema_->name()));
  }
  // Waits (at most ten seconds) until the server has ended the sessions of
  // a killed client: it notices the closed socket on its own time.
  void AwaitSessions(int count) {
    for (int i = 0; i < 1000 && Sessions() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Sessions(), count);
  }
  std::vector<std::string> Records(ServerEngine& e, const std::string& name) {
    Client reader(e);
    EXPECT_EQ(reader.Open(name, -2), 0);
    std::vector<std::string> records = reader.Walk();
    EXPECT_EQ(reader.Close(), 0);
    return records;
  }

  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<ServerEngine> mine_;
  std::unique_ptr<ServerEngine> theirs_;
  std::unique_ptr<RawConnection> raw_;
};

TEST_F(ServerClientsTest, AnExclusiveOpenKeepsEveryOtherClientOut) {
  Client mine(*mine_);
  Client theirs(*theirs_);
  ASSERT_EQ(theirs.Open("A.DAT", -4), 0);
  for (std::int8_t mode : {0, -2, -4}) {
    EXPECT_EQ(mine.Open("A.DAT", mode), 85) << "mode " << int{mode};
  }
  EXPECT_EQ(mine.Open("B.DAT"), 0) << "other files are free";
  ASSERT_EQ(theirs.Close(), 0);
  EXPECT_EQ(mine.Close(), 0);

  // The other way round: an open elsewhere refuses an exclusive one.
  ASSERT_EQ(mine.Open("A.DAT", -2), 0);
  EXPECT_EQ(theirs.Open("A.DAT", -4), 85);
  EXPECT_EQ(theirs.Open("A.DAT"), 0) << "shared opens share";
  EXPECT_EQ(theirs.Close(), 0);
  EXPECT_EQ(mine.Close(), 0);

  // A client that dies lets go of its exclusive open.
  const int before = Sessions();
  {
    Child child([&](int out) {
      auto e = schema_->Connect();
      Client client(*e);
      Child::Say(out, std::to_string(client.Open("A.DAT", -4)));
      ::pause();
    });
    ASSERT_EQ(child.ReadLine(), "0");
    EXPECT_EQ(mine.Open("A.DAT"), 85);
    child.Kill();
  }
  AwaitSessions(before);
  EXPECT_EQ(mine.Open("A.DAT", -4), 0);
  EXPECT_EQ(mine.Close(), 0);
}

TEST_F(ServerClientsTest, AChangeByAnotherClientAnswersConflict) {
  Client mine(*mine_);
  Client theirs(*theirs_);
  ASSERT_EQ(mine.Open("A.DAT"), 0);
  ASSERT_EQ(theirs.Open("A.DAT"), 0);
  for (std::uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(mine.Insert(id, 10), 0);
  ASSERT_EQ(mine.Read(2).status, 0);
  ASSERT_EQ(theirs.Read(2).status, 0);
  ASSERT_EQ(theirs.Update(2, 20), 0);
  EXPECT_EQ(mine.Update(2, 30), 80);
  EXPECT_EQ(mine.Delete(), 80);
  // Changed back: the row is as this block read it (not so by xmin).
  ASSERT_EQ(theirs.Update(2, 10), 0);
  EXPECT_EQ(mine.Update(2, 30), 0);
  EXPECT_EQ(theirs.Read(2).record, StreamRecord(2, 30));

  // Deleted by the other client, inside a transaction of this one.
  ASSERT_EQ(mine.Read(3).status, 0);
  ASSERT_EQ(theirs.Read(3).status, 0);
  ASSERT_EQ(theirs.Delete(), 0);
  ASSERT_EQ(mine_->Begin(), 0);
  EXPECT_EQ(mine.Update(3, 30), 80);
  EXPECT_EQ(mine.Read(1).status, 0) << "80 undoes nothing";
  EXPECT_EQ(mine_->End(), 0);
  EXPECT_EQ(mine.Close(), 0);
  EXPECT_EQ(theirs.Close(), 0);
}

// A row lock held by another client's transaction is waited for the busy
// timeout, then 85; inside a transaction that undoes it. Another client's
// write transaction keeps a write transaction from beginning (85 after the
// busy timeout), never a read.
TEST_F(ServerClientsTest, ALockHeldPastTheBusyTimeoutAnswersInUse) {
  Client mine(*mine_);
  Client theirs(*theirs_);
  ASSERT_EQ(mine.Open("A.DAT"), 0);
  ASSERT_EQ(theirs.Open("A.DAT"), 0);
  ASSERT_EQ(mine.Insert(1, 1), 0);
  ASSERT_EQ(mine.Insert(2, 2), 0);
  mine_->SetBusyTimeout(100);
  ASSERT_EQ(theirs_->Begin(), 0);
  ASSERT_EQ(theirs.ReadAndUpdate(1, 10), 0);

  ASSERT_EQ(mine.Read(1).status, 0) << "reads go on";
  EXPECT_EQ(mine.Update(1, 20), 85);
  EXPECT_EQ(mine.Delete(), 85);
  EXPECT_EQ(mine_->Begin(), 85) << "the other client's write transaction runs";
  ASSERT_EQ(mine_->Begin(engine::TransactionMode::kRead), 0);
  EXPECT_EQ(mine.Read(1).record, StreamRecord(1, 1)) << "as before the other's write";
  EXPECT_EQ(mine_->End(), 0);
  ASSERT_EQ(theirs_->End(), 0);

  // A row lock of a client outside the engine, met inside a transaction.
  ASSERT_EQ(raw_->Run("BEGIN"), "");
  ASSERT_NE(raw_->Run("SELECT id FROM \"A.DAT\" ORDER BY id LIMIT 1 FOR UPDATE"), "");
  ASSERT_EQ(mine_->Begin(), 0);
  ASSERT_EQ(mine.Insert(3, 3), 0);
  ASSERT_EQ(mine.Read(1).status, 0);
  EXPECT_EQ(mine.Delete(), 85);
  EXPECT_EQ(mine.Read(1).status, 36);
  EXPECT_EQ(mine.Insert(4, 4), 36);
  EXPECT_EQ(mine_->End(), 36);
  EXPECT_EQ(mine_->End(), 39) << "it is over";
  ASSERT_EQ(raw_->Run("ROLLBACK"), "");

  EXPECT_EQ(Records(*mine_, "A.DAT"),
            (std::vector<std::string>{StreamRecord(1, 10), StreamRecord(2, 2)}))
      << "the insert of the undone transaction is gone";
  mine_->SetBusyTimeout(engine::kDefaultBusyTimeoutMs);
  EXPECT_EQ(mine.Close(), 0);
  EXPECT_EQ(theirs.Close(), 0);
}

// A record that a write outside any transaction changed after a
// transaction had read it: at SERIALIZABLE the transaction's write of it
// answers 84, every later call 36, and End 36.
TEST_F(ServerClientsTest, ASerializationFailureUndoesTheLaterTransaction) {
  Client mine(*mine_);
  Client theirs(*theirs_);
  ASSERT_EQ(mine.Open("A.DAT"), 0);
  ASSERT_EQ(theirs.Open("A.DAT"), 0);
  ASSERT_EQ(mine.Insert(1, 7), 0);
  ASSERT_EQ(mine.Insert(2, 7), 0);

  ASSERT_EQ(mine_->Begin(), 0);
  ASSERT_EQ(mine.Read(1).status, 0);
  ASSERT_EQ(theirs.ReadAndUpdate(1, 8), 0);
  EXPECT_EQ(mine.Update(1, 9), 84);
  EXPECT_EQ(mine.Read(2).status, 36);
  EXPECT_EQ(mine_->End(), 36);
  EXPECT_EQ(Records(*theirs_, "A.DAT"),
            (std::vector<std::string>{StreamRecord(1, 8), StreamRecord(2, 7)}));
  EXPECT_EQ(mine.Close(), 0);
  EXPECT_EQ(theirs.Close(), 0);
}

// Two write transactions that each want a record the other one writes:
// the second, begun while the first holds its first record, waits at its
// Begin until the first has committed, then sees what it committed. Both
// go through; neither waits on the other's rows.
TEST_F(ServerClientsTest, TwoWriteTransactionsTakeTurnsInsteadOfLockingEachOtherOut) {
  Client mine(*mine_);
  ASSERT_EQ(mine.Open("A.DAT"), 0);
  ASSERT_EQ(mine.Insert(1, 1), 0);
  ASSERT_EQ(mine.Insert(2, 2), 0);
  ASSERT_EQ(mine_->Begin(), 0);
  ASSERT_EQ(mine.ReadAndUpdate(1, 101), 0);
  Child child([&](int out) {
    auto e = schema_->Connect();
    e->SetBusyTimeout(10000);
    Client theirs(*e);
    if (theirs.Open("A.DAT") != 0) {
      Child::Say(out, "failed");
      return;
    }
    const std::int16_t begin = e->Begin();
    const GetResult one = theirs.Read(1);
    const bool seen = one.status == 0 && one.record == StreamRecord(1, 101);
    const std::int16_t first = seen ? theirs.Update(1, 201) : one.status;
    const std::int16_t second = theirs.ReadAndUpdate(2, 202);
    const std::int16_t end = e->End();
    Child::Say(out, std::to_string(begin) + " " + (seen ? "seen" : "unseen") + " " + std::to_string(first) + " " +
                        std::to_string(second) + " " + std::to_string(end));
  });
  auto waiting = [&] {
    return raw_->Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1 "
                       "AND wait_event_type = 'Lock'",
                       schema_->name()) == "1";
  };
  for (int i = 0; i < 3000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting()) << "the other transaction never waited at its Begin";
  EXPECT_EQ(mine.ReadAndUpdate(2, 102), 0);
  EXPECT_EQ(mine_->End(), 0);
  EXPECT_EQ(child.ReadLine(), "0 seen 0 0 0");
  EXPECT_EQ(mine.Walk(), (std::vector<std::string>{StreamRecord(1, 201), StreamRecord(2, 202)}));
  EXPECT_EQ(mine.Close(), 0);
}

TEST_F(ServerClientsTest, AClientKilledInsideATransactionLeavesTheTablesAsBeforeBegin) {
  Client a(*mine_);
  Client b(*mine_);
  ASSERT_EQ(a.Open("A.DAT"), 0);
  ASSERT_EQ(b.Open("B.DAT"), 0);
  for (std::uint32_t id = 1; id <= 5; ++id) {
    ASSERT_EQ(a.Insert(id, id), 0);
    ASSERT_EQ(b.Insert(id, id), 0);
  }
  ASSERT_EQ(a.Close(), 0);
  ASSERT_EQ(b.Close(), 0);
  const auto beforeA = Records(*mine_, "A.DAT");
  const auto beforeB = Records(*mine_, "B.DAT");
  const int sessions = Sessions();
  {
    Child child([&](int out) {
      auto e = schema_->Connect();
      Client ca(*e);
      Client cb(*e);
      int failures = ca.Open("A.DAT") + cb.Open("B.DAT") + e->Begin();
      for (std::uint32_t id = 10; id < 20; ++id) failures += ca.Insert(id, id) + cb.Insert(id, id);
      failures += ca.Read(2).status + ca.Delete();
      failures += cb.ReadAndUpdate(3, 33);
      Child::Say(out, failures == 0 ? "inside" : "failed");
      ::pause();
    });
    ASSERT_EQ(child.ReadLine(), "inside");
    child.Kill();
  }
  AwaitSessions(sessions);
  EXPECT_EQ(Records(*mine_, "A.DAT"), beforeA);
  EXPECT_EQ(Records(*mine_, "B.DAT"), beforeB);
  EXPECT_EQ(raw_->Query("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                        "WHERE l.locktype = 'advisory' AND a.application_name = $1",
                        schema_->name()), "0")
      << "no open outlives its client";
}

// Each of the child's transactions adds a record to both files and sets
// their counter records to its number; a kill at any moment leaves both at
// the same transaction, never before one that answered.
TEST_F(ServerClientsTest, AClientKilledAtAnyMomentLeavesBothTablesAtOneTransaction) {
  Client a(*mine_);
  Client b(*mine_);
  ASSERT_EQ(a.Open("A.DAT"), 0);
  ASSERT_EQ(b.Open("B.DAT"), 0);
  ASSERT_EQ(a.Insert(0, 0), 0);
  ASSERT_EQ(b.Insert(0, 0), 0);
  std::mt19937 random(11);
  std::uint32_t next = 1;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int sessions = Sessions();
    std::uint64_t answered = next - 1;
    {
      Child child([&](int out) {
        auto e = schema_->Connect();
        Client ca(*e);
        Client cb(*e);
        if (ca.Open("A.DAT") + cb.Open("B.DAT") != 0) return;
        Child::Say(out, "ready");
        for (std::uint32_t k = next;; ++k) {
          int failures = e->Begin();
          for (Client* client : {&ca, &cb}) {
            failures += client->Insert(k, k);
            failures += client->ReadAndUpdate(0, k);
          }
          if (failures != 0 || e->End() != 0) return;
          Child::Say(out, "committed " + std::to_string(k));
        }
      });
      ASSERT_EQ(child.ReadLine(), "ready");
      // Every other round waits for a first commit, so that however slow
      // the machine the child gets as far; the others may kill it earlier.
      if (round % 2 == 0) {
        const std::string line = child.ReadLine();
        ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
        answered = std::stoul(line.substr(10));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
      child.Kill();
      for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
        ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
        answered = std::stoul(line.substr(10));
      }
    }
    AwaitSessions(sessions);
    std::uint64_t counters[2];
    for (int f = 0; f < 2; ++f) {
      Client& client = f == 0 ? a : b;
      GetResult r = client.Read(0);
      ASSERT_EQ(r.status, 0);
      counters[f] = StreamValue(r.record);
      EXPECT_EQ(client.Walk().size(), counters[f] + 1);
    }
    EXPECT_EQ(counters[0], counters[1]) << "both files at one transaction";
    EXPECT_GE(counters[0], answered) << "a commit that answered is kept";
    EXPECT_LE(counters[0], answered + 1) << "at most the unanswered one more";
    next = static_cast<std::uint32_t>(counters[0]) + 1;
  }
  EXPECT_GT(next, 8u) << "the child committed something";
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Close(), 0);
}

}  // namespace
}  // namespace qw::testing

namespace qw::testing {
namespace {

// A create that waits for another client's create of the same table (here
// in a creating transaction, as a first load's): once that one commits,
// the table is the other client's and the create answers 85, in use by
// another program, not 25; once it is undone, the create goes through. A
// wait past the busy timeout is 85 as well.
TEST_F(ServerClientsTest, ACreateThatWaitedForAnotherClientsCreateAnswersInUse) {
  enum class Then { kCommit, kUndo, kHold };
  const struct {
    const char* name;
    Then then;
    int busyTimeoutMs;
    const char* answer;
  } cases[] = {
      {"the other create commits", Then::kCommit, 10000, "85"},
      {"the other create is undone", Then::kUndo, 10000, "0"},
      {"the other create outlasts the busy timeout", Then::kHold, 200, "85"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "C" + std::to_string(++made) + ".DAT";
    ASSERT_EQ(mine_->Begin(engine::TransactionMode::kCreate), 0);
    ASSERT_EQ(on::Create(*mine_, name, StreamSpec()), 0);
    Child child([&](int out) {
      auto e = schema_->Connect();
      e->SetBusyTimeout(c.busyTimeoutMs);
      Child::Say(out, std::to_string(on::Create(*e, name, StreamSpec())));
    });
    if (c.then != Then::kHold) {
      auto waiting = [&] {
        return raw_->Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1 "
                           "AND wait_event_type = 'Lock'",
                           schema_->name()) == "1";
      };
      for (int i = 0; i < 3000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(waiting()) << "the other create never waited";
      ASSERT_EQ(c.then == Then::kCommit ? mine_->End() : mine_->Abort(), 0);
    }
    EXPECT_EQ(child.ReadLine(), c.answer);
    if (c.then == Then::kHold) {
      ASSERT_EQ(mine_->Abort(), 0);
    } else {
      EXPECT_EQ(on::Create(*theirs_, name, StreamSpec()), 25) << "the name is taken, with nothing to wait for";
    }
  }
}

}  // namespace
}  // namespace qw::testing
