/*
 * Builds the expected answers for a seeded FIELD.DDF and for a file of integer keys, and checks
 * results against them. The field table carries the first half: records are made from it, the read
 * and walk cases point into it by id, and ExpectRead rebuilds the record and its keys from it. In
 * the second half one list of numbers is packed into records and decoded again from what a walk
 * returns, so the order check needs no second table.
 */
#include "contract_cases.h"

#include <gtest/gtest.h>

namespace qw::testing {

using engine::Find;

const std::vector<SeedField>& SeedFields() {
  static const std::vector<SeedField> fields = {
      {1, 1, "Xf$Id"},        {2, 1, "Xf$Name"},     {3, 1, "Xf$Loc"},
      {4, 1, "Xf$Flags"},     {5, 2, "Xe$Id"},       {6, 2, "Xe$File"},
      {7, 2, "Xe$Name"},      {8, 2, "Xe$DataType"}, {9, 2, "Xe$Offset"},
      {10, 2, "Xe$Size"},     {11, 2, "Xe$Dec"},     {12, 2, "Xe$Flags"},
      {13, 3, "Xi$File"},     {14, 3, "Xi$Field"},   {15, 3, "Xi$Number"},
      {16, 3, "Xi$Part"},     {17, 3, "Xi$Flags"},
  };
  return fields;
}

std::string Field(const SeedField& f) { return FieldRecord(f.id, f.file, f.name); }

// Ids start at 1 and have no gaps, so id 5 is entry 4 of the table. The id must lie in 1 to 17.
std::string SeedRecord(int id) { return Field(SeedFields()[static_cast<std::size_t>(id - 1)]); }

std::string LocatedFileRecord(std::uint16_t id, const std::string& name) {
  // 2 + 20 + 64 + 1 + 10 bytes make the 97 of FileDdfSpec.
  return Le16(id) + Padded(name, 20) + Padded("loc", 64) + std::string(1, '\x10') +
         "reserved__";
}

int IdOf(const std::string& record) {
  if (record.size() < 2) return -1;
  return static_cast<unsigned char>(record[0]) |
         (static_cast<unsigned char>(record[1]) << 8);
}

// Le16(256) is the bytes 00 01, which compared as bytes would sort before id 1 (01 00) and find a
// record; as a number it lies past 17, hence status 9. The 24 blanks of the last case are four
// more than its 20-byte key, which gives ExpectRead a tail to compare.
const std::vector<ReadCase>& SeedReads() {
  static const std::vector<ReadCase> cases = {
      {"equal on key 0", Find::kEqual, 0, Le16(5), 0, 5},
      {"equal, missing", Find::kEqual, 0, Le16(99), 4, -1},
      {"equal on a duplicate key: first inserted", Find::kEqual, 1, Le16(2), 0, 5},
      {"equal on a string key", Find::kEqual, 2, Padded("Xe$Dec", 20), 0, 11},
      {"equal on the two-segment key", Find::kEqual, 3, Le16(3) + Padded("Xi$Part", 20), 0, 16},
      {"equal, two segments, missing", Find::kEqual, 3, Le16(1) + Padded("Xi$Part", 20), 4, -1},
      {"greater on key 0", Find::kGreater, 0, Le16(16), 0, 17},
      {"greater, none", Find::kGreater, 0, Le16(17), 9, -1},
      {"greater past a run of duplicates", Find::kGreater, 1, Le16(1), 0, 5},
      {"greater compares numbers, not bytes", Find::kGreater, 0, Le16(256), 9, -1},
      {"greater or equal, equal", Find::kGreaterOrEqual, 1, Le16(3), 0, 13},
      {"greater or equal, between", Find::kGreaterOrEqual, 2, Padded("Xe$E", 20), 0, 6},
      {"greater or equal on the two-segment key", Find::kGreaterOrEqual, 3,
       Le16(2) + Padded("", 20), 0, 8},
      {"greater or equal, none", Find::kGreaterOrEqual, 1, Le16(4), 9, -1},
      {"last on key 0", Find::kLast, 0, "  ", 0, 17},
      {"last on a duplicate key: last inserted", Find::kLast, 1, "  ", 0, 17},
      {"last on a string key", Find::kLast, 2, std::string(24, ' '), 0, 16},
  };
  return cases;
}

void ExpectRead(const ReadCase& c, const GetResult& r) {
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.key.size(), c.value.size()) << "the key buffer keeps its length";
  // A case that finds nothing has id -1, which must not reach the table lookup below.
  if (c.status != 0) return;
  EXPECT_EQ(IdOf(r.record), c.id);
  EXPECT_EQ(r.length, 32);
  const SeedField& f = SeedFields()[static_cast<std::size_t>(c.id - 1)];
  EXPECT_EQ(r.record, Field(f));
  // Indexed by key number, in the order in which FieldDdfSpec lists its keys.
  const std::string keys[] = {Le16(f.id), Le16(f.file), Padded(f.name, 20),
                              Le16(f.file) + Padded(f.name, 20)};
  const std::string& written = keys[c.key];
  EXPECT_EQ(r.key.substr(0, written.size()), written) << "the found key";
  EXPECT_EQ(r.key.substr(written.size()), c.value.substr(written.size()))
      << "bytes past the key stay";
}

// Key 1 gives the same order as key 0 because the file numbers rise with the ids. Key 3 sorts by
// file first, so file 1's fields (4, 1, 3, 2) move ahead of the "Xe$" names that lead key 2.
const std::vector<SeedWalk>& SeedWalks() {
  static const std::vector<int> byId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  static const std::vector<SeedWalk> walks = {
      {"key 0, by id", 0, Le16(0), byId},
      {"key 1, equal file ids in insertion order", 1, Le16(0), byId},
      {"key 2, by name", 2, std::string(20, '\0'),
       {8, 11, 6, 12, 5, 7, 9, 10, 4, 1, 3, 2, 14, 13, 17, 15, 16}},
      {"key 3, by file and name", 3, std::string(22, '\0'),
       {4, 1, 3, 2, 8, 11, 6, 12, 5, 7, 9, 10, 14, 13, 17, 15, 16}},
  };
  return walks;
}

namespace {

constexpr int kWidths[] = {1, 2, 4, 8};
// Counted from 0, while the positions in NumbersSpec count from 1. The unsigned keys fill bytes 0
// to 14, the signed ones repeat them from byte 15.
constexpr int kOffsets[] = {0, 1, 3, 7, 15, 16, 18, 22};

const std::vector<std::int64_t>& NumberValues() {
  static const std::vector<std::int64_t> values = {
      0, 1, -1, 127, -128, 255, 256, -256, 40000, -40000, 70000, -70000, 1LL << 40, -(1LL << 40)};
  return values;
}

// The value of key `key` in `record`, sign-extended for a signed key.
std::int64_t NumberOf(const std::string& record, int key) {
  const int width = kWidths[key % 4];
  std::uint64_t u = 0;
  for (int i = width - 1; i >= 0; --i) {
    u = (u << 8) | static_cast<unsigned char>(record[static_cast<std::size_t>(kOffsets[key] + i)]);
  }
  // Copies the sign bit upwards: byte FF under key 4 becomes -1. Eight-byte keys are left out, as
  // they have no higher bits to fill and a shift by 64 is undefined.
  if (key >= 4 && width < 8 && (u >> (width * 8 - 1))) u |= ~0ULL << (width * 8);
  return static_cast<std::int64_t>(u);
}

}  // namespace

std::string NumbersSpec() {
  return Spec(30, 512,
              {{{1, 1, 257, 14}}, {{2, 2, 257, 14}}, {{4, 4, 257, 14}}, {{8, 8, 257, 14}},
               {{16, 1, 257, 1}}, {{17, 2, 257, 1}}, {{19, 4, 257, 1}}, {{23, 8, 257, 1}}});
}

std::vector<std::string> NumberRecords() {
  std::vector<std::string> records;
  for (std::int64_t v : NumberValues()) {
    const auto u = static_cast<std::uint64_t>(v);
    // Narrow keys keep just the low bytes, so different values can meet: 0 and 256 both give 0 in
    // one byte, and 40000 reads as -25536 in a signed two-byte key.
    const std::string half = Le64(u).substr(0, 1) + Le16(static_cast<std::uint16_t>(u)) +
                             Le32(static_cast<std::uint32_t>(u)) + Le64(u);
    records.push_back(half + half);
  }
  return records;
}

std::string LowestNumber(int key) {
  std::string low(static_cast<std::size_t>(kWidths[key % 4]), '\0');
  // The sign bit sits in the last byte, as the numbers are little-endian: 00 80 is -32768 for key
  // 5.
  if (key >= 4) low.back() = '\x80';
  return low;
}

void ExpectNumberOrder(int key, const std::vector<std::string>& records) {
  ASSERT_EQ(records.size(), NumberValues().size());
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::int64_t before = NumberOf(records[i - 1], key);
    const std::int64_t after = NumberOf(records[i], key);
    if (key >= 4) {
      EXPECT_LE(before, after) << "record " << i;
    } else {
      // Eight bytes of FF come back from NumberOf as -1; the cast makes them the highest unsigned
      // value again. Equal neighbours pass, since the keys have duplicates.
      EXPECT_LE(static_cast<std::uint64_t>(before), static_cast<std::uint64_t>(after))
          << "record " << i;
    }
  }
}

}  // namespace qw::testing
