// A long random run of the same operations on both engines, through four
// position blocks on two files (one block read-only), inside and outside
// transactions: every status, record buffer, length and key buffer must be
// the same on both. A second mix of the same operations runs mostly walks
// (Get Next) in long transactions, among writes through the same and other
// blocks, where the server reads ahead.
//
// QW_RANDOM_SEED picks the seed (printed; a fixed one by default) and
// QW_RANDOM_OPS the number of operations (30,000 by default).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine_backends.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;

constexpr std::uint64_t kDefaultSeed = 20261221;
constexpr long kDefaultOps = 30000;

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 0);
}

// What one call left: its status and every buffer it was given.
struct Answer {
  std::int16_t status = 0;
  std::string buffer;
  std::uint16_t length = 0;
  std::string key;

  bool operator==(const Answer&) const = default;
};

std::string Show(const Answer& a) {
  return "status " + std::to_string(a.status) + " length " + std::to_string(a.length) +
         " buffer " + Hex(a.buffer) + " key " + Hex(a.key);
}

// The files: FIELD.DDF (unsigned keys, duplicates, a two-segment unique
// key) and one with signed keys, a unique key that is not modifiable and a
// key of a string and a signed segment.
const std::string kNames[] = {"FIELD.DDF", "SIGNED.DAT"};
std::string FileSpec(int file) {
  if (file == 0) return FieldDdfSpec();
  return Spec(16, 512, {{{1, 2, 257, 1}}, {{3, 4, 256, 14}}, {{7, 4, 259, 0}, {11, 2, 259, 1}}});
}

class Draws {
 public:
  explicit Draws(std::uint64_t seed) : random_(seed) {}

  std::string Record(int file) {
    if (file == 0) {
      static const char* const kFieldNames[] = {"Id", "Name", "Loc", "Xe$Id", "Zed", "a"};
      return FieldRecord(static_cast<std::uint16_t>(Pick(25) + 1),
                         static_cast<std::uint16_t>(Pick(5) + 1), kFieldNames[Pick(6)],
                         static_cast<std::uint8_t>(Pick(3)));
    }
    static const std::int16_t kSmall[] = {0, 1, -1, 127, -128, 255, -256, 32767, -32768};
    static const std::uint32_t kWide[] = {0, 1, 2, 255, 256, 65536, 0x7FFFFFFF, 0x80000000,
                                          0xFFFFFFFF, 12345};
    static const char* const kText[] = {"abcd", "abce", "ABCD", "\xff\xfe\x00\x01", "    "};
    return Le16(static_cast<std::uint16_t>(kSmall[Pick(9)])) + Le32(kWide[Pick(10)]) +
           std::string(kText[Pick(5)], 4) + Le16(static_cast<std::uint16_t>(kSmall[Pick(9)])) +
           "tail";
  }

  // A record like `base` with some fields of a fresh one.
  std::string Mutated(int file, const std::string& base) {
    std::string fresh = Record(file);
    if (base.size() != fresh.size()) return fresh;
    std::string out = base;
    for (std::size_t i = 0; i < out.size(); i += 2) {
      if (Pick(3) == 0) out.replace(i, 2, fresh.substr(i, 2));
    }
    return out;
  }

  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937_64 random_;
};

// How often each kind of call comes, of 100: reopen below `reopen`, insert
// below `insert`, and so on up to Get below `get`; Begin, End and Abort the
// rest. A transaction may end after `endAfter` calls and ends after
// `longest`.
struct Mix {
  int reopen, insert, update, remove, get;
  std::vector<Find> hows;  // a Get's, drawn evenly
  int endAfter, longest;
  int onItsKey = 0;  // of 100 Gets Next, on the key of the block's position
};

const Mix kEveryCall{2, 20, 32, 38, 90,
                     {Find::kEqual, Find::kGreater, Find::kGreaterOrEqual, Find::kLast,
                      Find::kNext, Find::kNext, Find::kNext},
                     3, 30};
const Mix kWalks{1, 10, 16, 20, 94,
                 {Find::kEqual, Find::kGreater, Find::kGreaterOrEqual, Find::kLast, Find::kNext,
                  Find::kNext, Find::kNext, Find::kNext, Find::kNext, Find::kNext, Find::kNext,
                  Find::kNext, Find::kNext, Find::kNext, Find::kNext, Find::kNext},
                 40, 150, 90};

template <class E>
struct Side {
  E* e = nullptr;
  std::vector<Block> blocks = std::vector<Block>(4, FreshBlock());
};

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QW_REQUIRE_TEST_SERVER();
    sqlite_.Start();
    server_.Start();
  }
  void TearDown() override {
    if (!TestServerAvailable()) return;
    sqlite_.e().Abort();
    for (Block& b : s_.blocks) sqlite_.e().Close(b);
  }

  void Run(const Mix& mix);

  SqliteBackend sqlite_;
  ServerBackend server_;
  Side<engine::Engine> s_;
  Side<engine::ServerEngine> p_;
};

TEST_F(DifferentialTest, BothEnginesAnswerEveryCallAlike) { Run(kEveryCall); }

TEST_F(DifferentialTest, WalksAmongWritesAnswerAlikeWhereTheServerReadsAhead) { Run(kWalks); }

void DifferentialTest::Run(const Mix& mix) {
  const auto seed = static_cast<std::uint64_t>(FromEnvironment("QW_RANDOM_SEED", kDefaultSeed));
  const long ops = FromEnvironment("QW_RANDOM_OPS", kDefaultOps);
  std::cout << "QW_RANDOM_SEED=" << seed << " QW_RANDOM_OPS=" << ops << std::endl;
  Draws run(seed);
  s_.e = &sqlite_.e();
  p_.e = &server_.e();

  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(on::Create(*s_.e, sqlite_.Name(kNames[f]), FileSpec(f)), 0);
    ASSERT_EQ(on::Create(*p_.e, server_.Name(kNames[f]), FileSpec(f)), 0);
  }
  // Blocks 0 and 1 on file 0 (1 read-only), 2 and 3 on file 1.
  const int fileOf[] = {0, 0, 1, 1};
  const std::int8_t modeOf[] = {0, -2, 0, 0};
  bool open[4] = {};
  std::string last[4];  // the record each block read or wrote last
  int keyOf[4] = {-1, -1, -1, -1};  // the key each block read or wrote on last
  bool inTransaction = false;
  int transactionOps = 0;
  std::string history;  // the last calls, for the failure message
  std::map<std::int16_t, long> seen;  // how often each status came
  long withoutRoundTrip = 0;  // records the server gave from rows read ahead

  const auto started = std::chrono::steady_clock::now();
  for (long op = 0; op < ops; ++op) {
    const int b = run.Pick(4);
    const int file = fileOf[b];
    std::ostringstream what;
    Answer answers[2];
    const int choice = run.Pick(100);

    if (!open[b] || (choice < mix.reopen && !inTransaction)) {
      // (Re)open, now and then exclusively or through a block still open.
      const std::int8_t mode = run.Pick(10) == 0 ? engine::kExclusiveMode : modeOf[b];
      what << "open " << b << " mode " << int{mode};
      if (open[b] && run.Pick(2) == 0) {
        answers[0].status = s_.e->Close(s_.blocks[b]);
        answers[1].status = p_.e->Close(p_.blocks[b]);
        what << " after close";
      }
      if (answers[0].status == 0) {
        answers[0].status = s_.e->Open(s_.blocks[b], sqlite_.Name(kNames[file]), mode);
        answers[1].status = p_.e->Open(p_.blocks[b], server_.Name(kNames[file]), mode);
      }
      if (answers[0].status == 0) open[b] = true;
      if (answers[0].status == 3 || answers[0].status == 85) open[b] = false;
      if (answers[0].status == 23) open[b] = true;
    } else if (choice < mix.insert) {
      const std::string record = run.Record(file);
      const auto key = static_cast<std::int8_t>(run.Pick(9) == 0 ? 7 : run.Pick(3));
      what << "insert " << b << " key " << int{key} << " " << Hex(record);
      answers[0].status = on::Insert(*s_.e, s_.blocks[b], record, key);
      answers[1].status = on::Insert(*p_.e, p_.blocks[b], record, key);
      if (answers[0].status == 0) {
        last[b] = record;
        keyOf[b] = key;
      }
    } else if (choice < mix.update) {
      const std::string record = run.Pick(4) == 0 ? run.Record(file) : run.Mutated(file, last[b]);
      what << "update " << b << " " << Hex(record);
      answers[0].status = on::Update(*s_.e, s_.blocks[b], record);
      answers[1].status = on::Update(*p_.e, p_.blocks[b], record);
      if (answers[0].status == 0) last[b] = record;
    } else if (choice < mix.remove) {
      what << "delete " << b;
      answers[0].status = s_.e->Delete(s_.blocks[b]);
      answers[1].status = p_.e->Delete(p_.blocks[b]);
    } else if (choice < mix.get) {
      const Find how = mix.hows[static_cast<std::size_t>(run.Pick(static_cast<int>(mix.hows.size())))];
      auto key = static_cast<std::int8_t>(run.Pick(15) == 0 ? -1 : run.Pick(file == 0 ? 4 : 3));
      if (how == Find::kNext && mix.onItsKey > 0 && keyOf[b] >= 0 && run.Pick(100) < mix.onItsKey) {
        key = static_cast<std::int8_t>(keyOf[b]);
      }
      engine::Layout layout;
      engine::Key keyShape;
      if (s_.e->Describe(s_.blocks[b], layout) == 0 && key >= 0 &&
          static_cast<std::size_t>(key) < layout.keys.size()) {
        keyShape = layout.keys[static_cast<std::size_t>(key)];
      }
      std::string keyBuffer(24, '\x5a');
      if (!keyShape.segments.empty()) {
        std::string raw;
        engine::AppendRawKey(keyShape, run.Record(file).data(), raw);
        keyBuffer.replace(0, raw.size(), raw);
        if (run.Pick(20) == 0) keyBuffer.resize(raw.size() - 1);
      }
      const std::uint16_t size = run.Pick(20) == 0 ? 8 : 40;
      what << "get " << static_cast<int>(how) << " " << b << " key " << int{key} << " "
           << Hex(keyBuffer) << " size " << size;
      const long trips = p_.e->RoundTrips();
      for (int side = 0; side < 2; ++side) {
        Answer& a = answers[side];
        a.buffer.assign(size, '\x55');
        a.length = size;
        a.key = keyBuffer;
        a.status = side == 0 ? s_.e->Get(how, s_.blocks[b], a.buffer.data(), a.length, a.key, key)
                             : p_.e->Get(how, p_.blocks[b], a.buffer.data(), a.length, a.key, key);
      }
      if (answers[0].status == 0) {
        last[b] = answers[0].buffer.substr(0, answers[0].length);
        keyOf[b] = key;
      }
      if (answers[1].status == 0 && p_.e->RoundTrips() == trips) ++withoutRoundTrip;
    } else if (!inTransaction) {
      const bool read = run.Pick(4) == 0;
      what << (read ? "begin read" : "begin");
      const auto mode = read ? engine::TransactionMode::kRead : engine::TransactionMode::kWrite;
      answers[0].status = s_.e->Begin(mode);
      answers[1].status = p_.e->Begin(mode);
      inTransaction = answers[0].status == 0;
      transactionOps = 0;
    } else if (transactionOps > mix.endAfter || run.Pick(2) == 0) {
      const bool end = run.Pick(3) != 0;
      what << (end ? "end" : "abort");
      answers[0].status = end ? s_.e->End() : s_.e->Abort();
      answers[1].status = end ? p_.e->End() : p_.e->Abort();
      inTransaction = false;
    }
    if (inTransaction) ++transactionOps;
    if (inTransaction && transactionOps > mix.longest) {
      // Transactions stay short; the End goes with the call that ran last.
      what << "; end";
      answers[0].key += "end " + std::to_string(s_.e->End());
      answers[1].key += "end " + std::to_string(p_.e->End());
      inTransaction = false;
    }
    ++seen[answers[0].status];
    history += std::to_string(op) + ": " + what.str() + " -> " + std::to_string(answers[0].status) + "\n";
    if (history.size() > 6000) history.erase(0, history.find('\n', history.size() - 6000) + 1);
    ASSERT_EQ(answers[0], answers[1])
        << "op " << op << " (seed " << seed << "): " << what.str() << "\n  sqlite: "
        << Show(answers[0]) << "\n  server: " << Show(answers[1]) << "\n  server says: "
        << p_.e->message() << "\nthe calls before it:\n" << history;
  }
  if (inTransaction) {
    ASSERT_EQ(s_.e->End(), p_.e->End());
  }
  // And the files hold the same records in the same order on every key.
  for (int b : {0, 2}) {
    if (!open[b]) continue;
    for (int k = 0; k < (b == 0 ? 4 : 3); ++k) {
      EXPECT_EQ(on::Walk(*s_.e, s_.blocks[b], k), on::Walk(*p_.e, p_.blocks[b], k)) << "key " << k;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << ops << " operations on both engines in " << seconds << " s; statuses:";
  for (const auto& [status, count] : seen) std::cout << " " << status << "x" << count;
  std::cout << "; " << withoutRoundTrip << " records read ahead on the server" << std::endl;
  // The walks reach the rows read ahead (a check on the mix, not the engine).
  if (&mix == &kWalks) {
    EXPECT_GT(withoutRoundTrip, ops / 50);
  }
}

}  // namespace
}  // namespace qw::testing
