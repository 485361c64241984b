// The server engine against raw libpq prepared statements, per operation,
// over a Unix socket in one run.
//
// Starts a throwaway server (scripts/test-server.sh) and builds a table of
// 20,000 records of 32 bytes with the keys of FIELD.DDF twice: once through
// the server engine and once as a plain table of the same columns and
// indexes, written and read with the same statements prepared by hand (and,
// inside a transaction, the insert that cannot fail the transaction which
// the engine's contract needs there). Then times Insert, Get Equal, a Get
// Next walk of the whole file on its key with duplicates and a renumbering
// step (Get Equal, Delete, Insert under a new id) on both, each committed on
// its own, in batches that alternate between the two, over four pairs of
// fresh sessions, and prints the median time per operation and the ratio;
// last, the same renumbering of 500 records inside one transaction, four
// times a side per pair, and the median.
//
// One round trip per request is the floor both sides share: the round trip
// of a prepared SELECT 1 on the libpq session, measured at the start and end
// of each pair, and each figure's multiple of (requests x that round trip)
// is printed too. The bench and the server processes of its sessions run
// pinned to one processor (the idlest when it starts, or --cpu N; see
// server_bench_support.h for why); --no-pin leaves them to the scheduler.
// The server runs without fsync (the test server's setting), so the figures
// are round trips and server work, not disk flushes.
//
// With --delay-ms N every session goes through a delaying proxy of the
// bench's own (delay_proxy.h) that adds N ms to each round trip, and the
// bench prints, beside each figure, the round trips per operation that the
// proxy counted on either side. So that a run stays minutes, not hours, a
// delayed run uses a tenth of the records and lookups, two pairs of
// sessions and transactions of 100 renumberings.
//
// usage: server_engine_bench [--delay-ms N] [--no-pin | --cpu N]
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/server/server_engine.h"
#include "engine/server/server_sql.h"
#include "delay_proxy.h"
#include "field_bench.h"
#include "server_bench_support.h"

namespace {

namespace engine = qw::engine;
using qw::bench::Die;

// The run's sizes; a delayed run's are smaller (Scale).
struct Sizes {
  int records = 20000;
  int lookups = 20000;
  int batch = 500;              // renumberings in one transaction
  int transactionRounds = 4;    // per pair of sessions
  int sessions = 4;             // pairs
  void Scale() {
    records /= 10;
    lookups /= 10;
    batch = 100;
    sessions = 2;
  }
};
using bench::Clock;
using bench::FieldLayout;
using bench::kFieldsPerFile;
using bench::Le16;
using bench::Micros;
using bench::Record;
using bench::Bench;
using bench::Side;

// The processor the run is pinned to; -1 none.
int pinnedCpu = -1;
int sessionsPinned = 0;
int sessionsMade = 0;

class EngineSide : public Side {
 public:
  // A session of its own; `create` makes the table first.
  explicit EngineSide(bool create) : engine_(Connect()), e_(*engine_) {
    const std::string layout = engine::CreateSpecBytes(FieldLayout());
    block_.fill(' ');
    if ((create && e_.Create("FIELD.DDF", layout.data(),
                             static_cast<std::uint16_t>(layout.size())) != 0) ||
        e_.Open(block_, "FIELD.DDF", 0) != 0) {
      Die("engine: cannot open FIELD.DDF: " + e_.message());
    }
  }
  ~EngineSide() override { e_.Close(block_); }

  void Insert(const std::string& record) override {
    if (e_.Insert(block_, record.data(), 32, 0) != 0) Die("engine insert: " + e_.message());
  }
  bool GetEqual(unsigned id, std::string& record) override {
    key_ = Le16(id);
    std::uint16_t length = sizeof buffer_;
    const auto st = e_.Get(engine::Find::kEqual, block_, buffer_, length, key_, 0);
    if (st == 0) record.assign(buffer_, 32);
    return st == 0;
  }
  int Walk() override {
    key_ = Le16(0);
    int n = 0;
    std::uint16_t length = sizeof buffer_;
    for (auto how = engine::Find::kGreaterOrEqual;
         e_.Get(how, block_, buffer_, length, key_, 0) == 0; how = engine::Find::kNext) {
      ++n;
    }
    return n;
  }
  void Delete() override {
    if (e_.Delete(block_) != 0) Die("engine delete");
  }
  void Begin() override { e_.Begin(); }
  void End() override {
    if (e_.End() != 0) Die("engine end");
  }

 private:
  // A session named so that its server process can be found and pinned.
  static std::unique_ptr<engine::ServerEngine> Connect() {
    const std::string name = "qw_bench_engine_" + std::to_string(++sessionsMade);
    engine::ServerEngine::Connected connected =
        engine::ServerEngine::Connect("application_name=" + name);
    if (connected.status != 0) Die(connected.message);
    if (pinnedCpu >= 0) {
      PGconn* look = PQconnectdb("");
      if (qw::bench::PinProcess(qw::bench::ServerProcessOf(look, name), pinnedCpu)) {
        ++sessionsPinned;
      }
      PQfinish(look);
    }
    return std::move(connected.engine);
  }

  std::unique_ptr<engine::ServerEngine> engine_;
  engine::ServerEngine& e_;
  engine::Block block_;
  char buffer_[64];
  std::string key_ = "  ";
};

class RawSide : public Side {
 public:
  // A session of its own; `create` makes the table first.
  explicit RawSide(bool create) : conn_(PQconnectdb("")) {
    if (PQstatus(conn_) != CONNECTION_OK) Die(PQerrorMessage(conn_));
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    ++sessionsMade;
    if (pinnedCpu >= 0 && qw::bench::PinProcess(qw::bench::ServerProcess(conn_), pinnedCpu)) {
      ++sessionsPinned;
    }
    const std::string table = "raw.rec";
    if (create) Exec("CREATE SCHEMA raw; " + engine::RecordTableText(table, FieldLayout()));
    const std::string insert =
        "INSERT INTO " + table + " (data, k0, k1, k2, k3) VALUES ($1, $2, $3, $4, $5)";
    Prepare("insert", insert + " RETURNING id");
    // Inside a transaction the engine's insert may not fail the statement (a
    // failure would undo the whole transaction, where a taken key must
    // answer 5 and leave it going): it inserts ON CONFLICT (its one unique
    // key) DO NOTHING, a speculative insertion. A client of libpq with the
    // same duty does the same.
    Prepare("insert keeping", insert + " ON CONFLICT (k3) DO NOTHING RETURNING id");
    Prepare("equal", "SELECT id, data FROM " + table + " WHERE k0 = $1 ORDER BY id LIMIT 1");
    Prepare("first", "SELECT id, data FROM " + table + " WHERE k0 >= $1 ORDER BY k0, id LIMIT 1");
    Prepare("next", "SELECT id, data FROM " + table +
                        " WHERE (k0, id) > ($1, $2) ORDER BY k0, id LIMIT 1");
    Prepare("delete", "DELETE FROM " + table + " WHERE id = $1 AND data = $2");
  }
  ~RawSide() override { PQfinish(conn_); }

  void Insert(const std::string& record) override {
    // The keys as the engine encodes them: integers big-endian.
    const std::string k0 = {record[1], record[0]};
    const std::string k1 = {record[3], record[2]};
    const std::string k2 = record.substr(4, 20);
    const std::string k3 = k1 + k2;
    const char* values[] = {record.data(), k0.data(), k1.data(), k2.data(), k3.data()};
    const int lengths[] = {32, 2, 2, 20, 22};
    PGresult* r = Run(inTransaction_ ? "insert keeping" : "insert", 5, values, lengths);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) Die("raw insert");
    PQclear(r);
  }
  bool GetEqual(unsigned id, std::string& record) override {
    const std::string k0 = {static_cast<char>((id >> 8) & 0xFF), static_cast<char>(id & 0xFF)};
    const char* values[] = {k0.data()};
    const int lengths[] = {2};
    const bool found = Read(Run("equal", 1, values, lengths));
    if (found) record.assign(current_, 32);
    return found;
  }
  int Walk() override {
    const std::string low(2, '\0');
    const char* first[] = {low.data()};
    const int firstLengths[] = {2};
    int n = 0;
    for (bool found = Read(Run("first", 1, first, firstLengths)); found;) {
      ++n;
      const std::string k0 = {current_[1], current_[0]};
      char id[8];
      BigEndian(id);
      const char* values[] = {k0.data(), id};
      const int lengths[] = {2, 8};
      found = Read(Run("next", 2, values, lengths));
    }
    return n;
  }
  void Delete() override {
    char id[8];
    BigEndian(id);
    const char* values[] = {id, current_};
    const int lengths[] = {8, 32};
    PGresult* r = Run("delete", 2, values, lengths);
    if (PQresultStatus(r) != PGRES_COMMAND_OK || std::strcmp(PQcmdTuples(r), "1") != 0) {
      Die("raw delete");
    }
    PQclear(r);
  }
  void Begin() override {
    Exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
    inTransaction_ = true;
  }
  void End() override {
    Exec("COMMIT");
    inTransaction_ = false;
  }
  // The round trip of a prepared trivial statement on this session.
  double RoundTrip() { return qw::bench::RoundTripMicros(conn_); }
  double MedianRoundTrip() { return qw::bench::MedianRoundTripMicros(conn_); }

 private:
  void Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    Check(r, sql);
  }
  void Prepare(const char* name, const std::string& sql) {
    Check(PQprepare(conn_, name, sql.c_str(), 0, nullptr), sql);
  }
  PGresult* Run(const char* name, int count, const char* const* values, const int* lengths) {
    const int formats[] = {1, 1, 1, 1, 1};
    return PQexecPrepared(conn_, name, count, values, lengths, formats, 1);
  }
  void Check(PGresult* r, const std::string& what) {
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Die(what + ": " + PQerrorMessage(conn_));
    PQclear(r);
  }
  // Keeps the row of a query of "id, data", as the engine does.
  bool Read(PGresult* r) {
    if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(conn_));
    const bool found = PQntuples(r) == 1;
    if (found) {
      std::uint64_t id = 0;
      const char* p = PQgetvalue(r, 0, 0);
      for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(p[i]);
      id_ = id;
      std::memcpy(current_, PQgetvalue(r, 0, 1), 32);
    }
    PQclear(r);
    return found;
  }
  void BigEndian(char out[8]) const {
    std::uint64_t u = id_;
    for (int i = 7; i >= 0; --i, u >>= 8) out[i] = static_cast<char>(u & 0xFF);
  }

  PGconn* conn_;
  bool inTransaction_ = false;
  std::uint64_t id_ = 0;
  char current_[32] = {};
};

}  // namespace

int main(int argc, char** argv) {
  qw::bench::SetProgramName("server_engine_bench");
  bool pin = true;
  int cpu = -1;
  double delayMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts("usage: server_engine_bench [--delay-ms N] [--no-pin | --cpu N]");
      return 0;
    } else if (a == "--delay-ms" && i + 1 < argc) {
      delayMs = qw::bench::DelayMillis(argv[++i]);
    } else if (a == "--no-pin") {
      pin = false;
    } else if (a == "--cpu" && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else {
      Die("usage: server_engine_bench [--delay-ms N] [--no-pin | --cpu N]");
    }
  }
  qw::bench::ThrowawayServer server;
  if (pin) {
    pinnedCpu = qw::bench::PinSelf(cpu);
    if (pinnedCpu < 0) Die("cannot pin to a processor (--no-pin runs without)");
  }
  Sizes size;
  // Made after the pinning, so that its thread runs where the bench does;
  // every session finds it through PGHOST.
  std::unique_ptr<qw::bench::DelayProxy> proxy;
  if (delayMs >= 0) {
    proxy = qw::bench::DelayProxyFor("", delayMs);
    ::setenv("PGHOST", proxy->directory().c_str(), 1);
    if (delayMs > 0) size.Scale();
  }
  auto trips = [&] { return proxy ? proxy->RoundTrips() : 0LL; };
  std::printf("PostgreSQL over a Unix socket; %d records of 32 bytes, FIELD.DDF keys\n",
              size.records);
  if (proxy) std::printf("through a delaying proxy adding %.3f ms a round trip\n", delayMs);
  Bench sides[2];
  for (Bench& b : sides) b.nextNumber = static_cast<unsigned>(size.records);  // after the records filled in below
  {
    EngineSide engineSide(true);
    RawSide rawSide(true);
    sides[0].side = &engineSide;
    sides[1].side = &rawSide;
    for (Bench& b : sides) {
      b.side->Begin();
      for (unsigned n = 0; n < static_cast<unsigned>(size.records); ++n) {
        b.side->Insert(Record(n & 0xFFFF, n / kFieldsPerFile, n));
      }
      b.side->End();
    }
  }

  // Small batches that alternate between the two sides, over several pairs
  // of fresh sessions (where the scheduler puts a session's server process
  // moves its round trips more than anything the client does). The figure
  // of a side is the median of its batches' time per operation, which a
  // burst of other work on the machine moves less than a total.
  struct Measure {
    const char* name;
    double requests;  // round trips per operation; 0: as many as records read
    int batches;  // per pair of sessions
    int perBatch;
    std::function<int(Bench&, int count)> run;
    std::vector<double> perOp[2] = {};
    long long trips[2] = {};  // as the proxy counted them
    long long ops[2] = {};
  };
  std::vector<Measure> measures = {
      {"insert", 1, 20, 100, [](Bench& b, int count) { return b.InsertSome(count); }},
      {"get equal", 1, 20, size.lookups / 80, [](Bench& b, int count) { return b.GetSome(count); }},
      {"get next walk", 1, 3, 1, [](Bench& b, int count) { return b.WalkAll(count); }},
      {"renumber step (3 requests)", 3, 20, 25, [](Bench& b, int count) { return b.RenumberSome(count); }},
  };
  std::vector<double> transaction[2];
  long long transactionTrips[2] = {};
  std::vector<double> roundTrips;
  // Behind a delay, the median of single trips; batches of means would
  // take long.
  auto roundTrip = [&](RawSide& raw) { return proxy ? raw.MedianRoundTrip() : raw.RoundTrip(); };
  for (int session = 0; session < size.sessions; ++session) {
    EngineSide engineSide(false);
    RawSide rawSide(false);
    sides[0].side = &engineSide;
    sides[1].side = &rawSide;
    roundTrips.push_back(roundTrip(rawSide));
    for (Measure& m : measures) {
      for (int batch = 0; batch < m.batches; ++batch) {
        for (int k = 0; k < 2; ++k) {
          const int s = (batch + k) % 2;  // who goes first alternates too
          const auto t0 = Clock::now();
          const long long trips0 = trips();
          const int done = m.run(sides[s], m.perBatch);
          m.perOp[s].push_back(Micros(Clock::now() - t0) / std::max(done, 1));
          m.trips[s] += trips() - trips0;
          m.ops[s] += std::max(done, 1);
        }
      }
    }
    for (int round = 0; round < size.transactionRounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        const int s = (round + k) % 2;
        Bench& b = sides[s];
        const auto t0 = Clock::now();
        const long long trips0 = trips();
        b.side->Begin();
        for (int i = 0; i < size.batch; ++i) b.Renumber(b.nextMove++);
        b.side->End();
        transaction[s].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        transactionTrips[s] += trips() - trips0;
      }
    }
    roundTrips.push_back(roundTrip(rawSide));
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The floor both sides share: a round trip per request. The walk's one
  // Get Next per record read is a request too.
  const double trip = median(roundTrips);
  std::printf("%-38s %10s %10s %7s %8s %8s%s\n", "per operation, each committed alone",
              "engine us", "libpq us", "ratio", "e/floor", "l/floor", proxy ? " e trips l trips" : "");
  for (Measure& m : measures) {
    const double e = median(m.perOp[0]);
    const double r = median(m.perOp[1]);
    std::printf("%-38s %10.1f %10.1f %7.2f %8.2f %8.2f", m.name, e, r, e / r,
                e / (trip * m.requests), r / (trip * m.requests));
    if (proxy) {
      std::printf(" %7.2f %7.2f", static_cast<double>(m.trips[0]) / static_cast<double>(m.ops[0]),
                  static_cast<double>(m.trips[1]) / static_cast<double>(m.ops[1]));
    }
    std::printf("\n");
  }
  const double e = median(transaction[0]);
  const double r = median(transaction[1]);
  const double floor = trip * 1e-3 * (3 * size.batch + 2);  // and Begin, End
  const std::string name = "renumber " + std::to_string(size.batch) + " in one transaction, ms";
  std::printf("%-38s %10.1f %10.1f %7.2f %8.2f %8.2f", name.c_str(), e, r, e / r, e / floor, r / floor);
  if (proxy) {
    // Per transaction.
    const double rounds = static_cast<double>(size.sessions * size.transactionRounds);
    std::printf(" %7.0f %7.0f", static_cast<double>(transactionTrips[0]) / rounds,
                static_cast<double>(transactionTrips[1]) / rounds);
  }
  std::printf("\n");
  if (proxy) std::printf("trips: round trips the proxy counted, per operation (per transaction last)\n");
  std::printf("floor: requests x the round trip of a prepared SELECT 1 on a libpq session, "
              "%.1f us (median of %zu measures)\n",
              trip, roundTrips.size());
  std::printf("over %d pairs of sessions; records renumbered: engine %ld, libpq %ld\n",
              size.sessions, sides[0].moved, sides[1].moved);
  if (pinnedCpu >= 0) {
    std::printf("bench and %d of %d sessions' server processes pinned to processor %d\n",
                sessionsPinned, sessionsMade, pinnedCpu);
  } else {
    std::printf("not pinned: the scheduler places every process\n");
  }
  return 0;
}
