// The record-manager engine against raw SQLite, per operation.
//
// Builds a file of 100,000 records of 32 bytes with the keys of FIELD.DDF
// twice: once through CallRecordManager and once as a plain SQLite database
// with the same tables, indexes, pragmas and statements. Then times Insert,
// Get Equal, a Get Next walk of the whole file and a renumbering step (Get
// Equal, Delete, Insert under a new id) on both, each committed on its own,
// in batches that alternate between the two, and prints the time per
// operation and the ratio. Last, a renumbering of 20,000 records inside one
// transaction on both, three times each, and the median; the same of 20,000
// inserts. And the cost of
// the check at Open: an Open and Close of a file of 20 records and of one of
// 100,000, the median of several.
//
// usage: qw_engine_bench [DIRECTORY]   (default: a new directory in $TMPDIR
// or /tmp, removed afterwards)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "engine/layout.h"
#include "engine/sqlite/connection.h"
#include "engine/sqlite/schema.h"
#include "field_bench.h"

namespace qw {
namespace {

using namespace bench;

constexpr int kRecords = 100000;
constexpr int kLookups = 50000;
constexpr int kBatch = 20000;

class EngineSide : public Side {
 public:
  explicit EngineSide(const std::string& path) {
    std::string layout = engine::CreateSpecBytes(FieldLayout());
    std::uint16_t length = static_cast<std::uint16_t>(layout.size());
    std::string name = path + '\0';
    block_.fill(' ');
    if (CallRecordManager(kOpCreate, block_, layout.data(), length, name, 0) != 0 ||
        CallRecordManager(kOpOpen, block_, layout.data(), length, name, 0) != 0) {
      Die("cannot create " + path);
    }
  }
  ~EngineSide() override { Call(kOpClose); }

  void Insert(const std::string& record) override {
    std::string data = record;
    std::uint16_t length = 32;
    std::string key = "  ";
    if (CallRecordManager(kOpInsert, block_, data.data(), length, key, 0) != 0) {
      Die("engine insert");
    }
  }
  bool GetEqual(unsigned id, std::string& record) override {
    key_ = Le16(id);
    const std::int16_t st = Call(kOpGetEqual);
    if (st == 0) record.assign(buffer_, 32);
    return st == 0;
  }
  int Walk() override {
    key_ = Le16(0);
    int n = 0;
    for (std::int16_t op = kOpGetGreaterOrEqual; Call(op) == 0; op = kOpGetNext) ++n;
    return n;
  }
  void Delete() override {
    if (Call(kOpDelete) != 0) Die("engine delete");
  }
  void Begin() override { Call(kOpBeginTransaction); }
  void End() override {
    if (Call(kOpEndTransaction) != 0) Die("engine end");
  }

 private:
  std::int16_t Call(std::int16_t op) {
    std::uint16_t length = sizeof buffer_;
    return CallRecordManager(op, block_, buffer_, length, key_, 0);
  }

  PositionBlock block_;
  char buffer_[64];
  std::string key_ = "  ";
};

class RawSide : public Side {
 public:
  explicit RawSide(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Die("cannot open " + path);
    }
    Exec(std::string("PRAGMA journal_mode = ") + engine::kJournalMode +
         "; PRAGMA synchronous = " + engine::kSynchronous + "; PRAGMA cache_size = -" +
         std::to_string(engine::kCacheKiB) + ";");
    for (const std::string& sql : engine::SchemaStatements(FieldLayout())) Exec(sql);
    insert_ = Prepare("INSERT INTO main.rec(data, k0, k1, k2, k3) VALUES(?1, ?2, ?3, ?4, ?5)");
    equal_ = Prepare("SELECT id, data FROM main.rec WHERE k0 = ?1 ORDER BY id LIMIT 1");
    nextSame_ = Prepare(
        "SELECT id, data FROM main.rec WHERE k0 = ?1 AND id > ?2 ORDER BY id LIMIT 1");
    greater_ = Prepare(
        "SELECT id, data FROM main.rec WHERE k0 > ?1 ORDER BY k0, id LIMIT 1");
    greaterEq_ = Prepare(
        "SELECT id, data FROM main.rec WHERE k0 >= ?1 ORDER BY k0, id LIMIT 1");
    delete_ = Prepare("DELETE FROM main.rec WHERE id = ?1 AND data = ?2");
  }
  ~RawSide() override {
    for (sqlite3_stmt* s : {insert_, equal_, nextSame_, greater_, greaterEq_, delete_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  void Insert(const std::string& record) override {
    // The keys as the engine encodes them: integers big-endian.
    const std::string k0 = {record[1], record[0]};
    const std::string k1 = {record[3], record[2]};
    const std::string k2 = record.substr(4, 20);
    const std::string k3 = k1 + k2;
    sqlite3_bind_blob(insert_, 1, record.data(), 32, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, k0.data(), 2, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, k1.data(), 2, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 4, k2.data(), 20, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 5, k3.data(), 22, SQLITE_STATIC);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) Die("raw insert");
  }
  bool GetEqual(unsigned id, std::string& record) override {
    const std::string k0 = {static_cast<char>((id >> 8) & 0xFF), static_cast<char>(id & 0xFF)};
    sqlite3_bind_blob(equal_, 1, k0.data(), 2, SQLITE_STATIC);
    const bool found = Read(equal_);
    if (found) record.assign(current_, 32);
    return found;
  }
  int Walk() override {
    const std::string low(2, '\0');
    sqlite3_bind_blob(greaterEq_, 1, low.data(), 2, SQLITE_STATIC);
    int n = 0;
    bool found = Read(greaterEq_);
    while (found) {
      ++n;
      const std::string k0 = {current_[1], current_[0]};
      sqlite3_bind_blob(nextSame_, 1, k0.data(), 2, SQLITE_STATIC);
      sqlite3_bind_int64(nextSame_, 2, id_);
      found = Read(nextSame_);
      if (!found) {
        sqlite3_bind_blob(greater_, 1, k0.data(), 2, SQLITE_STATIC);
        found = Read(greater_);
      }
    }
    return n;
  }
  void Delete() override {
    sqlite3_bind_int64(delete_, 1, id_);
    sqlite3_bind_blob(delete_, 2, current_, 32, SQLITE_STATIC);
    const int rc = sqlite3_step(delete_);
    sqlite3_reset(delete_);
    if (rc != SQLITE_DONE || sqlite3_changes(db_) != 1) Die("raw delete");
  }
  void Begin() override { Exec("BEGIN"); }
  void End() override { Exec("COMMIT"); }

 private:
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      Die("raw: " + sql);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Die(std::string("raw: ") + sql);
    }
    return s;
  }
  // Steps a query of "id, data" and keeps its row, as the engine does.
  bool Read(sqlite3_stmt* s) {
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
      id_ = sqlite3_column_int64(s, 0);
      std::copy_n(static_cast<const char*>(sqlite3_column_blob(s, 1)), 32, current_);
    }
    sqlite3_reset(s);
    return found;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* equal_ = nullptr;
  sqlite3_stmt* nextSame_ = nullptr;
  sqlite3_stmt* greater_ = nullptr;
  sqlite3_stmt* greaterEq_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_int64 id_ = 0;
  char current_[32] = {};
};

// An Open and Close of `path`, the median in microseconds of `rounds`.
double OpenCloseMicros(const std::string& path, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    PositionBlock block;
    block.fill(' ');
    std::string name = path + '\0';
    char data[8];
    std::uint16_t length = 0;
    const auto t0 = Clock::now();
    if (CallRecordManager(kOpOpen, block, data, length, name, 0) != 0) Die("cannot open " + path);
    std::string key = "  ";
    CallRecordManager(kOpClose, block, data, length, key, 0);
    times.push_back(Micros(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A new file of `records` records, written in one transaction.
void MakeFile(const std::string& path, int records) {
  EngineSide side(path);
  Bench{&side}.Fill(records);
}


constexpr char kUsage[] =
    "usage: qw_engine_bench [DIRECTORY]\n"
    "  the engine against raw SQLite per operation, in DIRECTORY (default: a new\n"
    "  directory in $TMPDIR or /tmp, removed afterwards)\n";

int Main(int argc, char** argv) {
  std::string dir;
  bool removeDir = false;
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option is not a directory: a mistyped one would be made as one.
  if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc > 1) {
    dir = argv[1];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qw-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("cannot make a directory");
    dir = pattern;
    removeDir = true;
  }

  std::printf("journal mode %s, synchronous %s; %d records of 32 bytes, FIELD.DDF keys\n",
              engine::kJournalMode, engine::kSynchronous, kRecords);
  {
    EngineSide engineSide(dir + "/engine.ddf");
    RawSide rawSide(dir + "/raw.db");
    Bench sides[2] = {{&engineSide}, {&rawSide}};
    for (Bench& b : sides) b.Fill(kRecords);  // records 0 .. kRecords-1

    // Each measure runs in small batches that alternate between the two
    // sides, so that both meet the same disk; the figures are totals over
    // all batches, per operation.
    struct Measure {
      const char* name;
      int batches;
      int perBatch;
      // Runs `count` operations; the number of operations done.
      std::function<int(Bench&, int count)> run;
      double micros[2] = {0, 0};
      long ops[2] = {0, 0};
    };
    std::vector<Measure> measures = {
        {"insert", 40, 10, &Bench::InsertSome},
        {"get equal", 20, kLookups / 20, &Bench::GetSome},
        {"get next walk", 6, 1, &Bench::WalkAll},
        {"renumber step", 40, 5, &Bench::RenumberSome},
    };
    for (Measure& m : measures) {
      for (int batch = 0; batch < m.batches; ++batch) {
        for (int k = 0; k < 2; ++k) {
          const int s = (batch + k) % 2;  // who goes first alternates too
          const auto t0 = Clock::now();
          m.ops[s] += m.run(sides[s], m.perBatch);
          m.micros[s] += Micros(Clock::now() - t0);
        }
      }
    }
    std::printf("%-38s %10s %10s %7s\n", "per operation, each committed alone", "engine us",
                "sqlite us", "ratio");
    for (Measure& m : measures) {
      const double e = m.micros[0] / static_cast<double>(m.ops[0]);
      const double r = m.micros[1] / static_cast<double>(m.ops[1]);
      std::printf("%-38s %10.1f %10.1f %7.2f\n", m.name, e, r, e / r);
    }

    // Three rounds a side, alternating; the median of each.
    const struct {
      const char* name;
      int (Bench::*run)(int count);
    } batches[] = {
        {"renumber 20,000 in one transaction, s", &Bench::RenumberSome},
        {"insert 20,000 in one transaction, s", &Bench::InsertSome},
    };
    for (const auto& m : batches) {
      std::vector<double> batch[2];
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
          Bench& b = sides[(round + k) % 2];
          const auto t0 = Clock::now();
          b.side->Begin();
          (b.*m.run)(kBatch);
          b.side->End();
          batch[(round + k) % 2].push_back(
              std::chrono::duration<double>(Clock::now() - t0).count());
        }
      }
      for (auto& times : batch) std::sort(times.begin(), times.end());
      std::printf("%-38s %10.3f %10.3f %7.2f\n", m.name, batch[0][1], batch[1][1],
                  batch[0][1] / batch[1][1]);
    }
  }
  std::printf("%-38s %10s\n", "open and close (the check at open)", "us");
  for (const int records : {20, kRecords}) {
    const std::string path = dir + "/open" + std::to_string(records) + ".ddf";
    MakeFile(path, records);
    const double micros = OpenCloseMicros(path, records < 1000 ? 101 : 9);
    std::printf("%-38s %10.1f\n", (std::to_string(records) + " records, " +
                                   std::to_string(std::filesystem::file_size(path) / 1024) +
                                   " KiB").c_str(), micros);
  }
  if (removeDir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return 0;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }
