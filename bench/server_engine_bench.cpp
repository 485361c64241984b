// The server engine against raw libpq prepared statements, per operation,
// over a Unix socket in one run.
//
// Starts a throwaway server (scripts/test-server.sh) and builds a table of
// 20,000 records of 32 bytes with the keys of FIELD.DDF twice: once through
// the server engine and once as a plain table of the same columns and
// indexes, written and read with the same statements prepared by hand. Then
// times Insert, Get Equal, a Get Next walk of the whole file on its key with
// duplicates and a renumbering step (Get Equal, Delete, Insert under a new
// id) on both, each committed on its own, in batches that alternate between
// the two, over four pairs of fresh sessions, and prints the median time per
// operation and the ratio; last, the same renumbering of 1,000 records
// inside one transaction, twice a side per pair, and the median. One round trip per request is the floor both sides
// share. The server runs without fsync (the test server's setting), so the
// figures are round trips and server work, not disk flushes.
//
// usage: server_engine_bench
#include <libpq-fe.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "engine/server_engine.h"
#include "engine/server_sql.h"
#include "field_bench.h"

extern char** environ;

namespace {

using namespace bench;

constexpr int kRecords = 20000;
constexpr int kLookups = 20000;
constexpr int kBatch = 1000;
constexpr int kSessions = 4;

// Runs the test-server script with `args`; its standard output.
std::string RunScript(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv = {const_cast<char*>(QW_TEST_SERVER_SCRIPT)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, QW_TEST_SERVER_SCRIPT, &actions, nullptr, argv.data(), environ) != 0) {
    Die("cannot run " + std::string(QW_TEST_SERVER_SCRIPT));
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the test server script failed");
  return text;
}

// A throwaway server for this run; its settings go into the environment.
class Server {
 public:
  Server() {
    const std::string text = RunScript({"start"});
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.rfind("export ", 0) != 0) continue;
      const std::size_t eq = line.find('=');
      const std::string name = line.substr(7, eq - 7);
      const std::string value = line.substr(eq + 1);
      ::setenv(name.c_str(), value.c_str(), 1);
      if (name == "QW_TEST_SERVER") dir_ = value;
    }
    if (dir_.empty()) Die("the test server script printed no directory");
  }
  ~Server() { RunScript({"stop", dir_}); }

 private:
  std::string dir_;
};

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
  static std::unique_ptr<engine::ServerEngine> Connect() {
    engine::ServerEngine::Connected connected = engine::ServerEngine::Connect("");
    if (connected.status != 0) Die(connected.message);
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
    const std::string table = "raw.rec";
    if (create) Exec("CREATE SCHEMA raw; " + engine::RecordTableText(table, FieldLayout()));
    Prepare("insert", "INSERT INTO " + table +
                          " (data, k0, k1, k2, k3) VALUES ($1, $2, $3, $4, $5) RETURNING id");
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
    Check(Run("insert", 5, values, lengths), "raw insert");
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
  void Begin() override { Exec("BEGIN ISOLATION LEVEL SERIALIZABLE"); }
  void End() override { Exec("COMMIT"); }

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
  std::uint64_t id_ = 0;
  char current_[32] = {};
};

}  // namespace

int main() {
  Server server;
  std::printf("PostgreSQL over a Unix socket; %d records of 32 bytes, FIELD.DDF keys\n",
              kRecords);
  Bench sides[2];
  {
    EngineSide engineSide(true);
    RawSide rawSide(true);
    sides[0].side = &engineSide;
    sides[1].side = &rawSide;
    for (Bench& b : sides) b.Fill(kRecords);  // records 0 .. kRecords-1
  }

  // Small batches that alternate between the two sides, over several pairs
  // of fresh sessions (where the scheduler puts a session's server process
  // moves its round trips more than anything the client does). The figure
  // of a side is the median of its batches' time per operation, which a
  // burst of other work on the machine moves less than a total.
  struct Measure {
    const char* name;
    int batches;  // per pair of sessions
    int perBatch;
    std::function<int(Bench&, int count)> run;
    std::vector<double> perOp[2] = {};
  };
  std::vector<Measure> measures = {
      {"insert", 20, 100, [](Bench& b, int count) {
         for (int i = 0; i < count; ++i, ++b.nextNumber) {
           b.side->Insert(Record(b.nextNumber & 0xFFFF, b.nextNumber / kFieldsPerFile,
                                 b.nextNumber));
         }
         return count;
       }},
      {"get equal", 20, kLookups / 80, [](Bench& b, int count) {
         std::mt19937 random(7);
         std::string record;
         for (int i = 0; i < count; ++i) b.side->GetEqual(random() % 65536, record);
         return count;
       }},
      {"get next walk", 2, 1, [](Bench& b, int) { return b.side->Walk(); }},
      {"renumber step (3 requests)", 20, 25, [](Bench& b, int count) {
         for (int i = 0; i < count; ++i) b.Renumber(b.nextMove++);
         return count;
       }},
  };
  std::vector<double> transaction[2];
  for (int session = 0; session < kSessions; ++session) {
    EngineSide engineSide(false);
    RawSide rawSide(false);
    sides[0].side = &engineSide;
    sides[1].side = &rawSide;
    for (Measure& m : measures) {
      for (int batch = 0; batch < m.batches; ++batch) {
        for (int k = 0; k < 2; ++k) {
          const int s = (batch + k) % 2;  // who goes first alternates too
          const auto t0 = Clock::now();
          const int done = m.run(sides[s], m.perBatch);
          m.perOp[s].push_back(Micros(Clock::now() - t0) / std::max(done, 1));
        }
      }
    }
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < 2; ++k) {
        const int s = (round + k) % 2;
        Bench& b = sides[s];
        const auto t0 = Clock::now();
        b.side->Begin();
        for (int i = 0; i < kBatch; ++i) b.Renumber(b.nextMove++);
        b.side->End();
        transaction[s].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    }
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%-38s %10s %10s %7s\n", "per operation, each committed alone", "engine us",
              "libpq us", "ratio");
  for (Measure& m : measures) {
    const double e = median(m.perOp[0]);
    const double r = median(m.perOp[1]);
    std::printf("%-38s %10.1f %10.1f %7.2f\n", m.name, e, r, e / r);
  }
  const double e = median(transaction[0]);
  const double r = median(transaction[1]);
  std::printf("%-38s %10.3f %10.3f %7.2f\n", "renumber 1,000 in one transaction, s", e, r,
              e / r);
  std::printf("over %d pairs of sessions; records renumbered: engine %ld, libpq %ld\n",
              kSessions, sides[0].moved, sides[1].moved);
  return 0;
}
