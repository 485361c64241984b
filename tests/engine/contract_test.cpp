// The engine contract, run on both engines: every operation on the
// dictionary's own layouts, every status it answers, several position blocks
// on one file, and transactions over two files. A case that answers
// differently on the two engines names the difference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_backends.h"

namespace qw::testing {
namespace {

using engine::Block;
using engine::Find;

struct SeedField {
  std::uint16_t id;
  std::uint16_t file;
  const char* name;
};

// The dictionary's description of itself, as FIELD.DDF is seeded.
const SeedField kSeedFields[] = {
    {1, 1, "Xf$Id"},        {2, 1, "Xf$Name"},     {3, 1, "Xf$Loc"},
    {4, 1, "Xf$Flags"},     {5, 2, "Xe$Id"},       {6, 2, "Xe$File"},
    {7, 2, "Xe$Name"},      {8, 2, "Xe$DataType"}, {9, 2, "Xe$Offset"},
    {10, 2, "Xe$Size"},     {11, 2, "Xe$Dec"},     {12, 2, "Xe$Flags"},
    {13, 3, "Xi$File"},     {14, 3, "Xi$Field"},   {15, 3, "Xi$Number"},
    {16, 3, "Xi$Part"},     {17, 3, "Xi$Flags"},
};

std::string Field(const SeedField& f) { return FieldRecord(f.id, f.file, f.name); }

std::string FileRecord(std::uint16_t id, const std::string& name) {
  return Le16(id) + Padded(name, 20) + Padded("loc", 64) + std::string(1, '\x10') +
         "reserved__";
}

int IdOf(const std::string& record) {
  if (record.size() < 2) return -1;
  return static_cast<unsigned char>(record[0]) |
         (static_cast<unsigned char>(record[1]) << 8);
}

template <class B>
class ContractTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!B::Available()) GTEST_SKIP() << "no test server: run through ctest";
    backend_.Start();
  }
  void TearDown() override {
    if (!B::Available()) return;
    e().Abort();
    for (auto& block : blocks_) e().Close(*block);
  }

  typename B::EngineType& e() { return backend_.e(); }
  std::string Name(const std::string& file) const { return backend_.Name(file); }

  Block& NewBlock() {
    blocks_.push_back(std::make_unique<Block>(FreshBlock()));
    return *blocks_.back();
  }
  Block& Open(const std::string& file, std::int8_t mode = 0) {
    Block& block = NewBlock();
    EXPECT_EQ(e().Open(block, Name(file), mode), 0) << file;
    return block;
  }
  Block& CreateOpen(const std::string& file, const std::string& creation) {
    EXPECT_EQ(on::Create(e(), Name(file), creation), 0) << file;
    return Open(file);
  }
  // FIELD.DDF with its 17 seed records, written in one transaction.
  Block& SeededFields() {
    Block& block = CreateOpen("FIELD.DDF", FieldDdfSpec());
    EXPECT_EQ(e().Begin(), 0);
    for (const SeedField& f : kSeedFields) EXPECT_EQ(on::Insert(e(), block, Field(f)), 0);
    EXPECT_EQ(e().End(), 0);
    return block;
  }
  std::int16_t Call(Find how, Block& block, std::string key = "  ",
                    std::int8_t keyNumber = 0, std::uint16_t length = 32) {
    return on::Get(e(), how, block, keyNumber, std::move(key), length).status;
  }
  // The ids met by a walk of `block` on `key` from `first`.
  std::vector<int> IdsFrom(Block& block, int key, GetResult first) {
    std::vector<int> ids;
    while (first.status == 0) {
      ids.push_back(IdOf(first.record));
      first = on::Get(e(), Find::kNext, block, static_cast<std::int8_t>(key), first.key);
    }
    EXPECT_EQ(first.status, 9);
    return ids;
  }

  B backend_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

using Backends = ::testing::Types<SqliteBackend, ServerBackend>;
TYPED_TEST_SUITE(ContractTest, Backends, BackendNames);

// ---------------------------------------------------------------------------
// Reads on the seeded FIELD.DDF, one row per case.

struct ReadCase {
  const char* name;
  Find how;
  std::int8_t key;
  std::string value;  // the key buffer passed in
  std::int16_t status;
  int id;             // of the record found
};

TYPED_TEST(ContractTest, GetsFindTheRecordOfTheTable) {
  Block& block = this->SeededFields();
  const std::string blanks(24, ' ');
  const ReadCase cases[] = {
      {"equal on key 0", Find::kEqual, 0, Le16(5), 0, 5},
      {"equal, missing", Find::kEqual, 0, Le16(99), 4, -1},
      {"equal on a duplicate key: first inserted", Find::kEqual, 1, Le16(2), 0, 5},
      {"equal on a string key", Find::kEqual, 2, Padded("Xe$Dec", 20), 0, 11},
      {"equal on the two-segment key", Find::kEqual, 3, Le16(3) + Padded("Xi$Part", 20), 0, 16},
      {"greater on key 0", Find::kGreater, 0, Le16(16), 0, 17},
      {"greater, none", Find::kGreater, 0, Le16(17), 9, -1},
      {"greater past a run of duplicates", Find::kGreater, 1, Le16(1), 0, 5},
      {"greater compares numbers, not bytes", Find::kGreater, 0, Le16(256), 9, -1},
      {"greater or equal, equal", Find::kGreaterOrEqual, 1, Le16(3), 0, 13},
      {"greater or equal, between", Find::kGreaterOrEqual, 2, Padded("Xe$E", 20), 0, 6},
      {"greater or equal, none", Find::kGreaterOrEqual, 1, Le16(4), 9, -1},
      {"last on key 0", Find::kLast, 0, "  ", 0, 17},
      {"last on a duplicate key: last inserted", Find::kLast, 1, "  ", 0, 17},
      {"last on a string key", Find::kLast, 2, blanks, 0, 16},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    GetResult r = on::Get(this->e(), c.how, block, c.key, c.value);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.key.size(), c.value.size()) << "the key buffer keeps its length";
    if (c.status != 0) continue;
    EXPECT_EQ(IdOf(r.record), c.id);
    EXPECT_EQ(r.length, 32);
    const SeedField& f = kSeedFields[c.id - 1];
    EXPECT_EQ(r.record, Field(f));
    const std::string keys[] = {Le16(f.id), Le16(f.file), Padded(f.name, 20),
                                Le16(f.file) + Padded(f.name, 20)};
    const std::string& written = keys[c.key];
    EXPECT_EQ(r.key.substr(0, written.size()), written) << "the found key";
    EXPECT_EQ(r.key.substr(written.size()), c.value.substr(written.size()))
        << "bytes past the key stay";
  }
}

TYPED_TEST(ContractTest, GetNextWalksEveryKeyInOrder) {
  Block& block = this->SeededFields();
  std::vector<int> byId;
  for (int i = 1; i <= 17; ++i) byId.push_back(i);
  auto from = [&](int key, const std::string& low) {
    return this->IdsFrom(block, key,
                         on::Get(this->e(), Find::kGreaterOrEqual, block,
                                 static_cast<std::int8_t>(key), low));
  };
  EXPECT_EQ(from(0, Le16(0)), byId);
  EXPECT_EQ(from(1, Le16(0)), byId) << "equal file ids in insertion order";
  EXPECT_EQ(from(2, std::string(20, '\0')),
            (std::vector<int>{8, 11, 6, 12, 5, 7, 9, 10, 4, 1, 3, 2, 14, 13, 17, 15, 16}));
  EXPECT_EQ(from(3, std::string(22, '\0')),
            (std::vector<int>{4, 1, 3, 2, 8, 11, 6, 12, 5, 7, 9, 10, 14, 13, 17, 15, 16}));
}

TYPED_TEST(ContractTest, DuplicatesKeepInsertionOrderAcrossDeleteAndInsert) {
  Block& block = this->CreateOpen("FIELD.DDF", FieldDdfSpec());
  for (int id : {9, 3, 7, 1, 5}) {
    ASSERT_EQ(on::Insert(this->e(), block,
                         FieldRecord(static_cast<std::uint16_t>(id), 7, "N" + std::to_string(id))),
              0);
  }
  EXPECT_EQ(this->IdsFrom(block, 1, on::Get(this->e(), Find::kEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 7, 1, 5}));
  ASSERT_EQ(on::Get(this->e(), Find::kEqual, block, 0, Le16(7)).status, 0);
  ASSERT_EQ(this->e().Delete(block), 0);
  ASSERT_EQ(on::Insert(this->e(), block, FieldRecord(7, 7, "N7")), 0);
  EXPECT_EQ(this->IdsFrom(block, 1, on::Get(this->e(), Find::kEqual, block, 1, Le16(7))),
            (std::vector<int>{9, 3, 1, 5, 7}));
  EXPECT_EQ(IdOf(on::Get(this->e(), Find::kLast, block, 1, "  ").record), 7);
}

TYPED_TEST(ContractTest, DeleteKeepsThePositionAndUpdateMovesIt) {
  Block& block = this->SeededFields();
  auto& e = this->e();
  // The editor's removal: delete every record of file 2 while walking it.
  GetResult r = on::Get(e, Find::kEqual, block, 1, Le16(2));
  while (r.status == 0 && r.key.substr(0, 2) == Le16(2)) {
    ASSERT_EQ(e.Delete(block), 0);
    EXPECT_EQ(on::Update(e, block, r.record), 8) << "deleted: no current record";
    EXPECT_EQ(e.Delete(block), 8);
    r = on::Get(e, Find::kNext, block, 1, r.key);
  }
  EXPECT_EQ(IdOf(r.record), 13) << "the walk goes on after the deleted run";
  // An updated key carries the position with it.
  ASSERT_EQ(on::Get(e, Find::kEqual, block, 2, Padded("Xi$Field", 20)).status, 0);
  ASSERT_EQ(on::Update(e, block, FieldRecord(14, 3, "Xz")), 0);
  EXPECT_EQ(on::Get(e, Find::kNext, block, 2, std::string(20, ' ')).status, 9);
}

TYPED_TEST(ContractTest, KeyValuesSortByValue) {
  const std::vector<std::vector<Seg>> keys = {
      {{1, 1, 257, 14}}, {{2, 2, 257, 14}}, {{4, 4, 257, 14}}, {{8, 8, 257, 14}},
      {{16, 1, 257, 1}}, {{17, 2, 257, 1}}, {{19, 4, 257, 1}}, {{23, 8, 257, 1}}};
  Block& block = this->CreateOpen("NUMBERS.DAT", Spec(30, 512, keys));
  const std::int64_t values[] = {0, 1, -1, 127, -128, 255, 256, -256, 40000, -40000,
                                 70000, -70000, 1LL << 40, -(1LL << 40)};
  for (std::int64_t v : values) {
    const auto u = static_cast<std::uint64_t>(v);
    const std::string record = Le64(u).substr(0, 1) + Le16(static_cast<std::uint16_t>(u)) +
                               Le32(static_cast<std::uint32_t>(u)) + Le64(u) +
                               Le64(u).substr(0, 1) + Le16(static_cast<std::uint16_t>(u)) +
                               Le32(static_cast<std::uint32_t>(u)) + Le64(u);
    ASSERT_EQ(on::Insert(this->e(), block, record), 0);
  }
  const int widths[] = {1, 2, 4, 8};
  const int offsets[] = {0, 1, 3, 7, 15, 16, 18, 22};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    const int width = widths[k % 4];
    const bool isSigned = k >= 4;
    std::vector<std::int64_t> seen;
    for (const std::string& record : on::Walk(this->e(), block, k)) {
      std::uint64_t u = 0;
      for (int i = width - 1; i >= 0; --i) {
        u = (u << 8) | static_cast<unsigned char>(record[offsets[k] + i]);
      }
      if (isSigned && width < 8 && (u >> (width * 8 - 1))) u |= ~0ULL << (width * 8);
      seen.push_back(static_cast<std::int64_t>(u));
    }
    ASSERT_EQ(seen.size(), std::size(values));
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (isSigned) {
        EXPECT_LE(seen[i - 1], seen[i]);
      } else {
        EXPECT_LE(static_cast<std::uint64_t>(seen[i - 1]), static_cast<std::uint64_t>(seen[i]));
      }
    }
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
  EXPECT_EQ(IdOf(on::Get(e, Find::kNext, first, 0, a.key).record), 2);
  EXPECT_EQ(on::Get(e, Find::kNext, second, 2, b.key).status, 9);
  EXPECT_EQ(on::Get(e, Find::kNext, second, 0, b.key).status, 7);
  ASSERT_EQ(on::Insert(e, second, FieldRecord(18, 4, "New")), 0);
  ASSERT_EQ(e.Close(second), 0);
  EXPECT_EQ(IdOf(on::Get(e, Find::kLast, first, 0, "  ").record), 18);
  EXPECT_EQ(on::Get(e, Find::kNext, second, 0, "  ").status, 3);
  engine::Layout layout;
  EXPECT_EQ(e.Describe(second, layout), 3);
  ASSERT_EQ(e.Describe(first, layout), 0);
  EXPECT_EQ(engine::CreateSpecBytes(layout), FieldDdfSpec());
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
  EXPECT_EQ(e.Delete(mine), 80);
  ASSERT_EQ(on::Update(e, theirs, Field(kSeedFields[2])), 0);
  EXPECT_EQ(on::Update(e, mine, FieldRecord(3, 1, "Mine")), 0) << "changed back";
  // Deleted under the block's feet.
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(4)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(4)).status, 0);
  ASSERT_EQ(e.Delete(theirs), 0);
  EXPECT_EQ(on::Update(e, mine, FieldRecord(4, 1, "Gone")), 80);
  // Deleted and inserted again with the same bytes: another row.
  ASSERT_EQ(on::Get(e, Find::kEqual, theirs, 0, Le16(5)).status, 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, mine, 0, Le16(5)).status, 0);
  ASSERT_EQ(e.Delete(theirs), 0);
  ASSERT_EQ(on::Insert(e, theirs, Field(kSeedFields[4])), 0);
  EXPECT_EQ(e.Delete(mine), 80);
}

// ---------------------------------------------------------------------------
// Every status, one named case each.

template <class T>
struct StatusCase {
  const char* name;
  std::int16_t status;
  std::function<std::int16_t(T&)> run;
};

TYPED_TEST(ContractTest, EveryStatusHasItsCase) {
  using T = ContractTest<TypeParam>;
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
         Block copy = b;
         t.e().Close(b);
         return t.Call(Find::kLast, copy);
       }},
      {"an open block with a byte changed", 3, [](T& t) {
         Block b = t.Open("FIELD.DDF");
         b[9] = static_cast<char>(b[9] ^ 1);
         return t.Call(Find::kLast, b);
       }},
      {"equal, missing", 4, [](T& t) { return t.Call(Find::kEqual, t.Open("FIELD.DDF"), Le16(40)); }},
      {"insert of a taken two-segment key", 5, [](T& t) {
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
         return t.Call(Find::kNext, b, std::string(22, ' '), 3);
       }},
      {"next without a get", 8, [](T& t) { return t.Call(Find::kNext, t.Open("FIELD.DDF")); }},
      {"update without a get", 8, [](T& t) {
         return on::Update(t.e(), t.Open("FIELD.DDF"), FieldRecord(1, 1, "Xf$Id"));
       }},
      {"next after a failed equal", 8, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.Call(Find::kEqual, b, Le16(1));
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
         return create(t, Spec(32, 512, {{{32, 2, 256, 14}}}));
       }},
      {"create with record length 0", 28, [&](T& t) {
         return create(t, Spec(0, 512, {{{1, 2, 256, 14}}}));
       }},
      {"create with a 3-byte integer key", 29, [&](T& t) {
         return create(t, Spec(32, 512, {{{1, 3, 256, 14}}}));
       }},
      {"create with segments that disagree", 45, [&](T& t) {
         return create(t, Spec(32, 512, {{{1, 2, 257, 14}, {3, 2, 256, 14}}}));
       }},
      {"create with key type 7", 49, [&](T& t) {
         return create(t, Spec(32, 512, {{{1, 2, 256, 7}}}));
       }},
      {"open of an open block", 23, [](T& t) {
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
         t.Call(Find::kEqual, b, Le16(1));
         return t.e().Delete(b);
       }},
      {"insert in a read transaction", 46, [](T& t) {
         Block& b = t.Open("FIELD.DDF");
         t.e().Begin(engine::TransactionMode::kRead);
         return on::Insert(t.e(), b, FieldRecord(30, 1, "Z"));
       }},
      {"open of a file open exclusively", 85, [](T& t) {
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
  ASSERT_EQ(this->e().Close(*this->blocks_.back()), 0);
  for (const StatusCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(*this), c.status);
    // Back to the seeded FIELD.DDF and nothing open.
    this->e().Abort();
    for (auto& block : this->blocks_) this->e().Close(*block);
    this->blocks_.clear();
    Block& check = this->Open("FIELD.DDF");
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
  ASSERT_EQ(on::Insert(e, files, FileRecord(1, "X$File")), 0);
  const auto filesBefore = on::Walk(e, files);
  const auto fieldsBefore = on::Walk(e, fields);

  ASSERT_EQ(e.Begin(), 0);
  ASSERT_EQ(on::Insert(e, files, FileRecord(2, "X$Field")), 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, fields, 0, Le16(3)).status, 0);
  ASSERT_EQ(on::Update(e, fields, FieldRecord(3, 1, "Changed")), 0);
  ASSERT_EQ(on::Get(e, Find::kEqual, fields, 0, Le16(4)).status, 0);
  ASSERT_EQ(e.Delete(fields), 0);
  EXPECT_EQ(on::Insert(e, fields, FieldRecord(40, 1, "Xf$Name")), 5)
      << "a taken key inside a transaction";
  ASSERT_EQ(on::Insert(e, fields, FieldRecord(40, 9, "New")), 0) << "and it goes on";
  EXPECT_EQ(on::Walk(e, files).size(), 2u) << "seen inside";
  ASSERT_EQ(e.Abort(), 0);
  EXPECT_EQ(on::Walk(e, files), filesBefore);
  EXPECT_EQ(on::Walk(e, fields), fieldsBefore);

  ASSERT_EQ(e.Begin(), 0);
  ASSERT_EQ(on::Insert(e, files, FileRecord(2, "X$Field")), 0);
  ASSERT_EQ(on::Insert(e, fields, FieldRecord(40, 9, "New")), 0);
  ASSERT_EQ(e.End(), 0);
  EXPECT_EQ(on::Walk(e, files).size(), 2u);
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
      {"update in it", [&] { return on::Update(e, fields, Field(kSeedFields[2])); }, 46},
      {"delete in it", [&] { return e.Delete(fields); }, 46},
      {"its end", [&] { return e.End(); }, 0},
      {"close after", [&] { return e.Close(fields); }, 0},
      {"open of the file never made", [&] {
         return e.Open(this->NewBlock(), this->Name("NEW.DDF"), 0);
       }, 12},
  };
  for (const Step& s : steps) EXPECT_EQ(s.run(), s.status) << s.name;
}

}  // namespace
}  // namespace qw::testing
