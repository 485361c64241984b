// A long random run of operations on two files, through four position
// blocks (one read-only) and inside and outside transactions, checked call by
// call against a plain in-memory model of the contract.
//
// QW_RANDOM_SEED picks the seed (a fixed one by default) and QW_RANDOM_OPS
// the number of operations (100,000 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

constexpr std::uint64_t kDefaultSeed = 20240611;
constexpr long kDefaultOps = 100000;

// An unset or empty variable gives the fallback. Base 0 lets the text be decimal, 0x-hexadecimal
// or, after a leading 0, octal, so 010 means 8. Text that does not start with a number gives 0,
// which as an operation count skips the random loop altogether.
long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 0);
}

// ---------------------------------------------------------------------------
// The model: records by id, key values compared by their meaning, not by
// their bytes. An id is never given twice: an insert's is one more than the
// highest of the rows', a deleted last record's (undone with its
// transaction) and the last one given while the file stayed open (an Abort
// does not take that back: a position may still hold it).

struct ModelKey {
  std::vector<Seg> segments;
  bool duplicates;
  bool modifiable;
};

// Joins the segments' bytes in segment order, with no separator. Positions count from 1, hence the
// minus one. The record must have its full length, or substr cuts a segment short or throws, so
// Insert and Update test the size before they come here.
std::string RawKey(const ModelKey& key, const std::string& record) {
  std::string raw;
  for (const Seg& s : key.segments) raw += record.substr(s.position - 1, s.length);
  return raw;
}

// Both strings must be laid out as RawKey makes them, since `at` steps through them by segment
// length. The first segment that differs decides.
int CompareRaw(const ModelKey& key, const std::string& a, const std::string& b) {
  std::size_t at = 0;
  for (const Seg& s : key.segments) {
    const bool typed = s.flags & 256;
    if (!typed || s.type == 0) {
      // memcmp compares bytes as unsigned, so a string starting with 0x80 sorts after "zz  ".
      const int c = std::memcmp(a.data() + at, b.data() + at, s.length);
      if (c != 0) return c < 0 ? -1 : 1;
    } else {
      std::uint64_t ua = 0;
      std::uint64_t ub = 0;
      // Numbers are stored with the low byte first, so the loop starts at the last byte. In two
      // bytes 256 is 00 01 and 1 is 01 00: a plain byte comparison would put 256 first, while here
      // they become 256 and 1.
      for (int i = s.length - 1; i >= 0; --i) {
        ua = (ua << 8) | static_cast<unsigned char>(a[at + i]);
        ub = (ub << 8) | static_cast<unsigned char>(b[at + i]);
      }
      if (s.type == 1) {
        const int bits = s.length * 8;
        auto sign = [bits](std::uint64_t u) -> std::int64_t {
          // Extends the sign of a shorter number: -3 in four bytes is 0xFFFFFFFD, bit 31 is set,
          // and the upper 32 bits are filled with ones. Eight-byte values need no filling, and the
          // bits < 64 test also keeps the shift below the width of the type, as C++ requires.
          if (bits < 64 && (u >> (bits - 1))) return static_cast<std::int64_t>(u | (~0ULL << bits));
          return static_cast<std::int64_t>(u);
        };
        const std::int64_t sa = sign(ua);
        const std::int64_t sb = sign(ub);
        if (sa != sb) return sa < sb ? -1 : 1;
      } else if (ua != ub) {
        return ua < ub ? -1 : 1;
      }
    }
    at += s.length;
  }
  return 0;
}

// Where a block stands. A key of -1 means nowhere. After a Delete only `current` goes false: key,
// id and value stay, so that Get Next can go on from the place the record had.
struct ModelPosition {
  int key = -1;
  bool current = false;
  std::int64_t id = 0;
  std::string value;   // raw key value
  // The record as this block last read or wrote it. Update and Delete compare it with the stored
  // row to notice a change made through another block.
  std::string record;
};

struct ModelFile {
  std::uint16_t recordLength;
  std::vector<ModelKey> keys;
  std::map<std::int64_t, std::string> rows;
  std::int64_t deletedLast = 0;  // the id of the highest record deleted when last
  std::int64_t given = 0;        // the last id given while the file is open

  std::int64_t Highest() const { return rows.empty() ? 0 : rows.rbegin()->first; }
  // Ids start at 1, as an untouched file has 0 in all three places. With rows 1 to 5, deleting 5
  // leaves 4 as the highest but 5 in deletedLast, so the next id is 6.
  std::int64_t NextId() const { return std::max({Highest(), deletedLast, given}) + 1; }

  // Looks for another row with the same value in a key without duplicates. `self` is the row being
  // updated, which may keep its own value; Insert passes 0, an id no row has. Comparing raw bytes
  // is enough, because fixed-length values are equal just when their bytes are.
  bool TakenByOther(const std::string& record, std::int64_t self) const {
    for (const ModelKey& key : keys) {
      if (key.duplicates) continue;
      const std::string raw = RawKey(key, record);
      for (const auto& [id, data] : rows) {
        if (id != self && RawKey(key, data) == raw) return true;
      }
    }
    return false;
  }

  // The first row, in (key value, id) order, after the bound; none when
  // `bound` is null. `strict` leaves out equal values, `pastId` equal values
  // up to that id.
  std::optional<std::int64_t> First(int k, const std::string* bound, bool strict,
                                    std::optional<std::int64_t> pastId) const {
    const ModelKey& key = keys[static_cast<std::size_t>(k)];
    std::optional<std::int64_t> best;
    std::string bestValue;
    for (const auto& [id, data] : rows) {
      const std::string value = RawKey(key, data);
      if (bound != nullptr) {
        const int c = CompareRaw(key, value, *bound);
        if (c < 0) continue;
        // With a position on id 3 and rows 3 and 5 sharing its value, pastId 3 skips row 3 and
        // lets row 5 through. Without pastId, strict skips every equal row.
        if (c == 0 && strict && !(pastId && id > *pastId)) continue;
      }
      // Rows come in rising id order and only a lower value replaces the best one, so among equal
      // values the lowest id wins.
      if (!best || CompareRaw(key, value, bestValue) < 0) {
        best = id;
        bestValue = value;
      }
    }
    return best;
  }

  std::optional<std::int64_t> Last(int k) const {
    const ModelKey& key = keys[static_cast<std::size_t>(k)];
    std::optional<std::int64_t> best;
    std::string bestValue;
    for (const auto& [id, data] : rows) {
      const std::string value = RawKey(key, data);
      // Here an equal value does replace the best one, so the highest id among equals wins. That
      // makes Last the exact end of the order First walks through.
      if (!best || CompareRaw(key, value, bestValue) >= 0) {
        best = id;
        bestValue = value;
      }
    }
    return best;
  }
};

struct ModelBlock {
  int file;
  std::int16_t mode;
  bool open = true;
  ModelPosition position;
};

struct Outcome {
  Outcome(std::int16_t s = 0) : status(s) {}  // a bare status: `return {8};`
  std::int16_t status;
  std::string record;  // on a successful Get
  std::string key;     // the key buffer after a Get
};

// Predicts the status and result of each call. Where several things are wrong with a call, the
// order of the checks decides which status is expected, so moving a check changes the contract
// being tested. A refused Insert, Update or Delete leaves both the rows and the block's position
// as they were.
class Model {
 public:
  std::vector<ModelFile> files;
  std::vector<ModelBlock> blocks;
  bool inTransaction = false;
  std::vector<ModelFile> saved;  // the files as a transaction began

  Outcome Insert(int b, const std::string& record, int keyNumber) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    if (!block.open) return {3};
    if (block.mode == -2) return {46};
    ModelFile& f = files[static_cast<std::size_t>(block.file)];
    if (keyNumber < 0 || keyNumber >= static_cast<int>(f.keys.size())) return {6};
    if (record.size() != f.recordLength) return {22};
    if (f.TakenByOther(record, 0)) return {5};
    const std::int64_t id = f.NextId();
    f.rows[id] = record;
    // Kept apart from the rows because End(true) puts the rows back but not this number.
    f.given = id;
    // The block now stands on the new record, so an Update, Delete or Get Next may follow without
    // a Get.
    block.position = {keyNumber, true, id, RawKey(f.keys[keyNumber], record), record};
    return {0};
  }

  Outcome Update(int b, const std::string& record) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    if (!block.open) return {3};
    if (block.mode == -2) return {46};
    ModelPosition& p = block.position;
    if (p.key < 0 || !p.current) return {8};
    ModelFile& f = files[static_cast<std::size_t>(block.file)];
    if (record.size() != f.recordLength) return {22};
    for (const ModelKey& key : f.keys) {
      // Compared with the record the block holds, not with the stored row, and before the conflict
      // check. Changing a fixed key therefore answers 10 even if another block has since deleted
      // the row.
      if (!key.modifiable && RawKey(key, record) != RawKey(key, p.record)) return {10};
    }
    auto row = f.rows.find(p.id);
    // Answers 80 when the row is gone or differs from what this block last saw, for instance after
    // an Update through another block or an Abort that took the row's insert back.
    if (row == f.rows.end() || row->second != p.record) return {80};
    if (f.TakenByOther(record, p.id)) return {5};
    row->second = record;
    // Without the new copy, the block's next Update or Delete would see its own change as a
    // conflict. The new value also moves the position: Get Next goes on from the updated key
    // value, not the old one.
    p.record = record;
    p.value = RawKey(f.keys[static_cast<std::size_t>(p.key)], record);
    return {0};
  }

  Outcome Delete(int b) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    if (!block.open) return {3};
    if (block.mode == -2) return {46};
    ModelPosition& p = block.position;
    if (p.key < 0 || !p.current) return {8};
    ModelFile& f = files[static_cast<std::size_t>(block.file)];
    auto row = f.rows.find(p.id);
    if (row == f.rows.end() || row->second != p.record) return {80};
    f.rows.erase(row);
    // Holds only if the erased row was the last. The max matters when rows go one by one: with
    // rows 1 and 4, deleting 4 stores 4, and deleting 1 afterwards must not lower it to 1.
    if (p.id > f.Highest()) f.deletedLast = std::max(f.deletedLast, p.id);
    p.current = false;
    return {0};
  }

  // The key buffer goes back unchanged on every failure, as out.key starts as the input. Get Last
  // and Get Next do not search by the buffer, yet it must still be long enough for the key.
  Outcome Get(std::int16_t op, int b, int keyNumber, const std::string& keyIn,
              std::uint16_t bufferSize) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    Outcome out;
    out.key = keyIn;
    if (!block.open) return out.status = 3, out;
    ModelFile& f = files[static_cast<std::size_t>(block.file)];
    ModelPosition& p = block.position;
    if (keyNumber < 0 || keyNumber >= static_cast<int>(f.keys.size())) return out.status = 6, out;
    // Get Next needs a position on the same key but not a current record, so it works after a
    // Delete.
    if (op == kOpGetNext) {
      if (p.key < 0) return out.status = 8, out;
      if (p.key != keyNumber) return out.status = 7, out;
    }
    if (bufferSize < f.recordLength) return out.status = 22, out;
    const ModelKey& key = f.keys[static_cast<std::size_t>(keyNumber)];
    // A zero-filled record serves only to add up the segment lengths; key 3 of MIXED.DAT gives 1 +
    // 3 = 4.
    const std::size_t length = RawKey(key, std::string(f.recordLength, '\0')).size();
    if (keyIn.size() < length) return out.status = 21, out;
    const std::string wanted = keyIn.substr(0, length);

    std::optional<std::int64_t> found;
    switch (op) {
      case kOpGetEqual: {
        found = f.First(keyNumber, &wanted, false, std::nullopt);
        // First returns the lowest value at or above the wanted one, so a value that is merely
        // greater has to be dropped.
        if (found && RawKey(key, f.rows[*found]) != wanted) found.reset();
        break;
      }
      case kOpGetGreater:
        found = f.First(keyNumber, &wanted, true, std::nullopt);
        break;
      case kOpGetGreaterOrEqual:
        found = f.First(keyNumber, &wanted, false, std::nullopt);
        break;
      case kOpGetLast:
        found = f.Last(keyNumber);
        break;
      case kOpGetNext:
        // On a key with duplicates, equal values with a higher id still follow. On a unique key
        // equal values are passed over, even a row inserted with that value after the position's
        // own was deleted.
        found = f.First(keyNumber, &p.value, true,
                        key.duplicates ? std::optional<std::int64_t>(p.id) : std::nullopt);
        break;
    }
    if (!found) {
      // Running off the end with Get Next keeps the position, so a later Get Next can find a row
      // inserted meanwhile. Any other Get that finds nothing clears it.
      if (op == kOpGetNext) return out.status = 9, out;
      p = ModelPosition{};
      return out.status = static_cast<std::int16_t>(op == kOpGetEqual ? 4 : 9), out;
    }
    const std::string& data = f.rows[*found];
    const std::string raw = RawKey(key, data);
    out.record = data;
    // Overwrites only the key's own bytes; what the caller had beyond them in a longer buffer
    // stays.
    out.key.replace(0, raw.size(), raw);
    p = {keyNumber, true, *found, raw, data};
    return out;
  }

  // Only answers: the `open` flag is left to the caller, which clears it when the status is 0.
  Outcome Close(int b) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    if (!block.open) return {3};
    if (inTransaction) return {41};
    return {0};
  }

  Outcome Open(int b) {
    ModelBlock& block = blocks[static_cast<std::size_t>(b)];
    if (inTransaction) return {41};
    bool openElsewhere = false;
    for (const ModelBlock& other : blocks) {
      openElsewhere |= &other != &block && other.open && other.file == block.file;
    }
    // Opened anew, the file knows only the ids it holds.
    if (!openElsewhere) files[static_cast<std::size_t>(block.file)].given = 0;
    block.open = true;
    block.position = {};
    return {0};
  }

  Outcome Begin() {
    if (inTransaction) return {37};
    inTransaction = true;
    // Copies the files whole, so that an Abort can put them back. Block positions are not saved.
    saved = files;
    return {0};
  }

  Outcome End(bool abort) {
    if (!inTransaction) return {39};
    inTransaction = false;
    if (abort) {
      // Restores field by field because `given` must survive. A position may still stand on a
      // record whose insert was undone; if its id went to another record, that position would seem
      // to fit the wrong row.
      for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].rows = saved[i].rows;
        files[i].deletedLast = saved[i].deletedLast;
      }
    }
    return {0};
  }
};

// ---------------------------------------------------------------------------
// The two files and how random records for them are made.

struct FileShape {
  std::string name;
  std::uint16_t recordLength;
  std::uint16_t pageSize;
  std::vector<std::vector<Seg>> keys;
  // Sets one random field of a record.
  std::vector<void (*)(std::string&, std::mt19937_64&)> fields;
};

// `choices` must not be empty. The reference points into it and lasts no longer than it does.
template <typename T>
const T& Pick(const std::vector<T>& choices, std::mt19937_64& random) {
  return choices[random() % choices.size()];
}

// Overwrites bytes in place and never grows the record, so at + length must lie within it.
// Negative numbers arrive in two's complement and keep their low bytes; `length` may be at most 8,
// the size of the value.
void PutLe(std::string& record, std::size_t at, std::uint64_t value, int length) {
  for (int i = 0; i < length; ++i) record[at + i] = static_cast<char>(value >> (8 * i));
}

// MIXED.DAT: a unique unsigned key that is not modifiable, signed keys with
// duplicates, a string key with duplicates, a unique two-segment key.
FileShape Mixed() {
  FileShape shape{"MIXED.DAT", 24, 1024, {}, {}};
  // Each segment is position, length, flags and type. In the flags, 1 allows duplicates, 2 makes
  // the key modifiable and 256 makes the type count: 259 has all three, 258 is unique and
  // modifiable.
  shape.keys = {
      {{7, 4, 259, 0}},                  // 0: string, duplicates, modifiable
      {{1, 2, 256, 14}},                 // 1: unsigned 2, unique, fixed
      {{3, 4, 259, 1}},                  // 2: signed 4, duplicates, modifiable
      {{11, 1, 258, 14}, {12, 3, 258, 0}},  // 3: unsigned 1 + string, unique
      {{15, 8, 257, 1}},                 // 4: signed 8, duplicates, fixed
  };
  // Offsets here count from 0, the key positions above from 1. The value sets are small so that
  // keys collide often: key 3 can take only 40 * 3 = 120 values and is unique, so the file never
  // has more than 120 rows. The last two bytes belong to no key, so changing them alone breaks no
  // key rule.
  shape.fields = {
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 0, g() % 150, 2); },
      [](std::string& r, std::mt19937_64& g) {
        static const std::vector<std::int64_t> v = {-70000, -3, -1, 0, 1, 2, 300, 70000};
        PutLe(r, 2, static_cast<std::uint64_t>(Pick(v, g)), 4);
      },
      [](std::string& r, std::mt19937_64& g) {
        // The value with zero bytes needs its length given: built from a plain literal it would
        // end at the first zero, and the replace would then shorten the record.
        static const std::vector<std::string> v = {"aaaa", "abcd", "b   ", "zz  ", "\x80xyz",
                                                   std::string("\0\0\0\1", 4)};
        r.replace(6, 4, Pick(v, g));
      },
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 10, g() % 40, 1); },
      [](std::string& r, std::mt19937_64& g) {
        static const std::vector<std::string> v = {"ab ", "ba ", "\xff  "};
        r.replace(11, 3, Pick(v, g));
      },
      [](std::string& r, std::mt19937_64& g) {
        // Both ends of the range are there to catch a comparison that subtracts, which would
        // overflow.
        static const std::vector<std::int64_t> v = {INT64_MIN, -(1LL << 40), -1, 0, 1,
                                                    1LL << 40, INT64_MAX};
        PutLe(r, 14, static_cast<std::uint64_t>(Pick(v, g)), 8);
      },
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 22, g(), 2); },
  };
  return shape;
}

// FIELD.DDF's layout, with few ids, files and names.
FileShape Fields() {
  FileShape shape{"FIELD.DDF", 32, 1024, {}, {}};
  // The file number at position 3 is in key 1, which is fixed, and in key 3, which is modifiable:
  // an update that changes it answers 10. Ten file numbers and eight names allow at most 80 rows
  // under the unique key 3.
  shape.keys = {{{1, 2, 257, 14}},
                {{3, 2, 257, 14}},
                {{5, 20, 259, 0}},
                {{3, 2, 258, 14}, {5, 20, 258, 0}}};
  shape.fields = {
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 0, g() % 40, 2); },
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 2, g() % 10, 2); },
      [](std::string& r, std::mt19937_64& g) {
        static const std::vector<std::string> v = {"Xe$Id", "Xe$File", "Xe$Name", "Name",
                                                   "Size", "Zz", "A", "Xf$Loc"};
        r.replace(4, 20, Padded(Pick(v, g), 20));
      },
      [](std::string& r, std::mt19937_64& g) { PutLe(r, 24, g(), 8); },
  };
  return shape;
}

std::string RandomRecord(const FileShape& shape, std::mt19937_64& random) {
  std::string record(shape.recordLength, '\0');
  for (auto set : shape.fields) set(record, random);
  return record;
}

// ---------------------------------------------------------------------------

TEST(RandomTest, TheEngineAgreesWithTheModel) {
  const auto seed = static_cast<std::uint64_t>(FromEnvironment("QW_RANDOM_SEED", kDefaultSeed));
  const long ops = FromEnvironment("QW_RANDOM_OPS", kDefaultOps);
  std::printf("seed %llu, %ld operations (QW_RANDOM_SEED, QW_RANDOM_OPS)\n",
              static_cast<unsigned long long>(seed), ops);
  // The standard fixes this generator's output, and every draw uses % and not a library
  // distribution, whose results may differ between libraries.
  std::mt19937_64 random(seed);
  TempDir dir;

  const std::vector<FileShape> shapes = {Mixed(), Fields()};
  Model model;
  for (const FileShape& shape : shapes) {
    ASSERT_EQ(CreateFile(dir.File(shape.name), Spec(shape.recordLength, shape.pageSize, shape.keys)), 0);
    ModelFile f{shape.recordLength, {}, {}};
    for (const auto& segments : shape.keys) {
      // The first segment's flags speak for the whole key, so all segments of a key must agree on
      // bits 1 and 2.
      f.keys.push_back({segments, (segments[0].flags & 1) != 0, (segments[0].flags & 2) != 0});
    }
    model.files.push_back(f);
  }
  // Blocks 0 and 1 on MIXED.DAT, 2 on it read-only, 3 on FIELD.DDF.
  model.blocks = {{0, 0, true, {}}, {0, 0, true, {}}, {0, -2, true, {}}, {1, 0, true, {}}};
  // Block b here and block b of the model belong together throughout: each operation goes to both
  // under the same index.
  std::vector<PositionBlock> blocks(model.blocks.size(), FreshBlock());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const ModelBlock& m = model.blocks[b];
    ASSERT_EQ(OpenFile(blocks[b], dir.File(shapes[static_cast<std::size_t>(m.file)].name), m.mode), 0);
  }

  std::deque<std::string> recent;  // the last operations, shown on a mismatch
  std::map<std::string, long> tally;  // operations by kind and status
  long transactionLeft = 0;        // operations until the transaction ends
  long outsideLeft = 20;           // operations until the next one begins
  for (long n = 0; n < ops; ++n) {
    const int b = static_cast<int>(random() % blocks.size());
    ModelBlock& mb = model.blocks[static_cast<std::size_t>(b)];
    const FileShape& shape = shapes[static_cast<std::size_t>(mb.file)];
    // A live view of the model's file, so the helpers below must draw from it before the model
    // carries out the operation.
    const ModelFile& mf = model.files[static_cast<std::size_t>(mb.file)];
    PositionBlock& block = blocks[static_cast<std::size_t>(b)];
    const int keyCount = static_cast<int>(shape.keys.size());
    std::ostringstream what;
    Outcome expected;
    Outcome actual;

    // A record to write: a new one, or the block's current one with some
    // fields changed (often only modifiable ones, so that updates go through).
    auto recordToWrite = [&] {
      if (mb.position.current && random() % 4 != 0) {
        std::string r = mb.position.record;
        const int changes = 1 + static_cast<int>(random() % 2);
        // Two changes may hit the same field, or draw the value already there, so an update that
        // changes nothing happens too.
        for (int i = 0; i < changes; ++i) Pick(shape.fields, random)(r, random);
        return r;
      }
      return RandomRecord(shape, random);
    };
    // A key value to look for: often one that is there.
    auto keyToFind = [&](int k) {
      std::string record = RandomRecord(shape, random);
      if (!mf.rows.empty() && random() % 3 != 0) {
        auto it = mf.rows.begin();
        std::advance(it, static_cast<long>(random() % mf.rows.size()));
        record = it->second;
      }
      std::string key = RawKey(model.files[static_cast<std::size_t>(mb.file)].keys[static_cast<std::size_t>(k)], record);
      // Adds 0 to 4 bytes beyond the key. They must not affect the search and must come back
      // untouched.
      if (random() % 2) key += std::string(random() % 5, '#');  // a longer buffer
      return key;
    };

    // Transactions come and go: most operations run inside one.
    bool transactionStep = false;
    if (random() % 500 == 0) {
      what << "stray " << (model.inTransaction ? "begin" : "end");
      expected = model.inTransaction ? model.Begin() : model.End(false);
      // Reads inTransaction after the model's call, which is sound only because a refused Begin or
      // End leaves the flag alone. Expected are 37 for a second Begin and 39 for an End without
      // one.
      actual.status = Transaction(model.inTransaction ? kOpBeginTransaction : kOpEndTransaction);
      transactionStep = true;
    } else if (model.inTransaction && --transactionLeft <= 0) {
      const bool abort = random() % 3 == 0;
      what << (abort ? "abort" : "end");
      expected = model.End(abort);
      actual.status = Transaction(abort ? kOpAbortTransaction : kOpEndTransaction);
      transactionStep = true;
    } else if (!model.inTransaction && --outsideLeft <= 0) {
      what << "begin";
      expected = model.Begin();
      actual.status = Transaction(kOpBeginTransaction);
      // Both counts are drawn here: up to 300 steps for this transaction and up to 40 for the
      // pause after it. On average that is about 150 against 20.
      transactionLeft = 1 + static_cast<long>(random() % 300);
      outsideLeft = 1 + static_cast<long>(random() % 40);
      transactionStep = true;
    }

    if (!transactionStep) {
      // A closed block is mostly opened again as soon as it may be.
      const unsigned dice = !mb.open && !model.inTransaction && random() % 4 != 0
                                ? 99
                                : static_cast<unsigned>(random() % 100);
      // Out of 100 throws, 22 insert, 12 update, 8 delete, 57 get and 1 closes or reopens.
      if (dice < 22) {
        const std::string r = recordToWrite();
        // Now and then one past the last key, which must answer 6 on an open, writable block.
        const int k = random() % 50 == 0 ? keyCount : static_cast<int>(random() % keyCount);
        what << "insert block " << b << " key " << k << " " << Hex(r);
        expected = model.Insert(b, r, k);
        actual.status = Insert(block, r, static_cast<std::int16_t>(k));
      } else if (dice < 34) {
        std::string r = recordToWrite();
        if (random() % 60 == 0) r.pop_back();
        what << "update block " << b << " " << Hex(r);
        expected = model.Update(b, r);
        actual.status = Update(block, r);
      } else if (dice < 42) {
        what << "delete block " << b;
        expected = model.Delete(b);
        actual.status = Delete(block);
      } else if (dice < 99) {
        static const std::int16_t gets[] = {kOpGetEqual, kOpGetGreater, kOpGetGreaterOrEqual,
                                            kOpGetLast, kOpGetNext, kOpGetNext, kOpGetNext,
                                            kOpGetNext};
        const std::int16_t op = gets[random() % std::size(gets)];
        int k = static_cast<int>(random() % keyCount);
        // Get Next on another key than the position's answers 7, so nine times in ten the
        // position's own key is taken.
        if (op == kOpGetNext && mb.position.key >= 0 && random() % 10 != 0) k = mb.position.key;
        if (random() % 80 == 0) k = -1;
        // Key -1 has no segments to build a value from, so key 0 lends its own.
        std::string key = keyToFind(k < 0 ? 0 : k);
        // Answers 21 only if the buffer had no extra bytes: a four-byte key with two more is cut
        // to five and still suffices.
        if (random() % 80 == 0) key.resize(key.size() > 0 ? key.size() - 1 : 0);
        std::uint16_t size = static_cast<std::uint16_t>(
            random() % 80 == 0 ? shape.recordLength - 1 : shape.recordLength + random() % 3);
        what << "get " << op << " block " << b << " key " << k << " " << Hex(key);
        expected = model.Get(op, b, k, key, size);
        const GetResult r = Get(op, block, static_cast<std::int16_t>(k), key, size);
        actual.status = r.status;
        actual.record = r.record;
        actual.key = r.key;
        if (r.status == 0) {
          EXPECT_EQ(r.length, shape.recordLength);
        }
      } else if (mb.open && (model.inTransaction || random() % 2 == 0)) {
        what << "close block " << b;
        expected = model.Close(b);
        actual.status = CloseFile(block);
        if (expected.status == 0) mb.open = false;
      } else {
        what << "reopen block " << b;
        // An open block gets here only outside a transaction, since the branch above takes it
        // otherwise; that is why this close must succeed.
        if (mb.open) {
          ASSERT_EQ(CloseFile(block), 0);
          mb.open = false;
        }
        expected = model.Open(b);
        actual.status = OpenFile(block, dir.File(shape.name), mb.mode);
      }
    }

    {
      std::string kind = what.str();
      // Cuts off the block and the data, so an insert refused on the read-only block counts under
      // "insert -> 46". Transaction steps have no block and keep their whole text.
      kind = kind.substr(0, kind.find(" block"));
      ++tally[kind + " -> " + std::to_string(actual.status)];
    }
    recent.push_back(std::to_string(n) + ": " + what.str() + " -> " +
                     std::to_string(actual.status));
    if (recent.size() > 25) recent.pop_front();
    // After a failure only the status counts; the record and key buffer are compared only on 0.
    const bool same = expected.status == actual.status &&
                      (actual.status != 0 || (expected.record == actual.record &&
                                              expected.key == actual.key));
    if (!same) {
      std::string trail;
      for (const std::string& line : recent) trail += line + "\n";
      // Ends the test at the first mismatch, because from then on model and engine hold different
      // data and later differences would mean nothing.
      FAIL() << "seed " << seed << ", operation " << n << ": " << what.str()
             << "\nexpected status " << expected.status << " record " << Hex(expected.record)
             << " key " << Hex(expected.key) << "\nactual status " << actual.status
             << " record " << Hex(actual.record) << " key " << Hex(actual.key)
             << "\nlast operations:\n" << trail;
    }
  }

  for (const auto& [kind, count] : tally) std::printf("%8ld  %s\n", count, kind.c_str());
  // Must come before the closes, as closing inside a transaction answers 41. The model already
  // holds the transaction's rows, so it needs no End of its own.
  if (model.inTransaction) {
    ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (model.blocks[b].open) {
      EXPECT_EQ(CloseFile(blocks[b]), 0);
    }
  }
  // What is on disk, in every key's order, is what the model holds.
  for (std::size_t f = 0; f < shapes.size(); ++f) {
    ModelFile& mf = model.files[f];
    for (int k = 0; k < static_cast<int>(mf.keys.size()); ++k) {
      std::vector<std::string> expected;
      // Steps through the model as Get Next would: from no bound to the first row, then past each
      // value, with the id as the tie-breaker on keys with duplicates. The engine must therefore
      // return equal values in id order as well.
      for (auto id = mf.First(k, nullptr, false, std::nullopt); id;) {
        expected.push_back(mf.rows[*id]);
        const std::string value = RawKey(mf.keys[static_cast<std::size_t>(k)], mf.rows[*id]);
        id = mf.First(k, &value, true,
                      mf.keys[static_cast<std::size_t>(k)].duplicates ? id : std::nullopt);
      }
      EXPECT_EQ(Walk(dir.File(shapes[f].name), k), expected) << shapes[f].name << " key " << k;
    }
  }
}

}  // namespace
}  // namespace qw::testing
