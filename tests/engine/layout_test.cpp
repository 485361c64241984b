// Creation layouts, key encodings, file marks, position-block stamps, the
// block table and the translation of SQLite results and errno values: the
// engines' pure parts.
#include "engine/layout.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/block_table.h"
#include "engine/errno_status.h"
#include "engine/position_stamp.h"
#include "engine/sqlite/schema.h"
#include "engine/sqlite/sqlite_status.h"
#include "test_files.h"

namespace qw::engine {
namespace {

using qw::testing::Seg;
using qw::testing::Spec;

// Copies the layout out even when the status is a fault, so a caller that passes `out` has to
// check the status before it relies on the fields.
Status Parse(const std::string& creation, Layout* out = nullptr) {
  Layout layout;
  const Status st = ParseCreateSpec(creation.data(), creation.size(), layout);
  if (out != nullptr) *out = layout;
  return st;
}

// A creation spec is a 16-byte file block followed by one 16-byte block per key segment. That
// gives the sizes checked below: 48 is 16 + 2 * 16, and 96 is 16 + 5 * 16, for four keys of which
// the last has two segments.
TEST(CreateSpecTest, TheDictionarySpecsReadBack) {
  Layout layout;
  ASSERT_EQ(Parse(qw::testing::FieldDdfSpec(), &layout), 0);
  EXPECT_EQ(layout.recordLength, 32);
  EXPECT_EQ(layout.pageSize, 1024);
  ASSERT_EQ(layout.keys.size(), 4u);
  EXPECT_TRUE(layout.keys[0].duplicates());
  EXPECT_FALSE(layout.keys[0].modifiable());
  EXPECT_TRUE(layout.keys[2].modifiable());
  ASSERT_EQ(layout.keys[3].segments.size(), 2u);
  // The fields are position (counted from 1), length, flags and type. 274 is 256 + 16 + 2: the
  // type is valid, another segment follows, the key is modifiable. The closing segment has 258,
  // the same without the 16, and that is what ends the key.
  EXPECT_EQ(layout.keys[3].segments[0], (Segment{3, 2, 274, 14}));
  EXPECT_EQ(layout.keys[3].segments[1], (Segment{5, 20, 258, 0}));
  EXPECT_FALSE(layout.keys[3].duplicates());
  // A key's length is the sum over its segments, here 2 + 20.
  EXPECT_EQ(layout.keys[3].length(), 22);
  // Writing the layout back must give the same bytes, so a field that parsing dropped or changed
  // shows up here even if no line above looks at it.
  EXPECT_EQ(CreateSpecBytes(layout), qw::testing::FieldDdfSpec());
  EXPECT_EQ(qw::testing::FileDdfSpec().size(), 48u);
  EXPECT_EQ(qw::testing::FieldDdfSpec().size(), 96u);
  EXPECT_EQ(Parse(qw::testing::FileDdfSpec()), 0);
  EXPECT_EQ(Parse(qw::testing::IndexDdfSpec()), 0);
}

// The rows sit in pairs around the limits where they can: the last accepted value beside the first
// refused one. Some rows break more than one rule, and their status then fixes the order of the
// checks: with record length 0 the key also lies outside the record, yet the answer is 28 and not
// 27.
TEST(CreateSpecTest, EachFaultHasItsStatus) {
  auto with = [](std::uint16_t recordLength, std::uint16_t pageSize,
                 std::vector<std::vector<Seg>> keys) {
    return Spec(recordLength, pageSize, keys);
  };
  // Overwrites two bytes, low byte first, to build a spec whose header contradicts its blocks. The
  // row that uses it puts 2 at offset 4, the key count, while only one segment block follows.
  auto patched = [](std::string creation, std::size_t at, std::uint16_t value) {
    creation[at] = static_cast<char>(value & 0xFF);
    creation[at + 1] = static_cast<char>(value >> 8);
    return creation;
  };
  // A valid key of one two-byte unsigned integer at position 1. Rows about other rules use it so
  // that the key itself is not what gets refused.
  const std::vector<Seg> key0 = {{1, 2, 256, 14}};
  // Positions count from 1, so a segment ends at position + length - 1. In a record of 10 bytes, 9
  // + 2 - 1 = 10 still fits and 10 + 2 - 1 = 11 gives 27. The key length limit applies to the sum
  // of the segments: 200 + 55 = 255 passes, 200 + 56 = 256 gives 29.
  const struct {
    const char* name;
    std::string creation;
    Status status;
  } cases[] = {
      {"fine", with(10, 512, {key0}), 0},
      {"page size 4096, record 4096", with(4096, 4096, {{{4095, 2, 256, 14}}}), 0},
      {"shorter than a file block", std::string(15, '\0'), 22},
      {"one segment block missing", with(10, 512, {key0, key0}).substr(0, 32), 22},
      {"a block too many", with(10, 512, {key0}) + std::string(16, '\0'), 22},
      {"key count says two, one given", patched(with(10, 512, {key0}), 4, 2), 22},
      {"record length 0", with(0, 512, {key0}), 28},
      {"record length 4097", with(4097, 4096, {key0}), 28},
      {"page size 0", with(10, 0, {key0}), 24},
      {"page size 1000", with(10, 1000, {key0}), 24},
      {"page size 8192", with(10, 8192, {key0}), 24},
      {"page size 1536 is a multiple of 512", with(10, 1536, {key0}), 0},
      {"no keys", with(10, 512, {}), 26},
      {"25 keys", with(10, 512, std::vector<std::vector<Seg>>(25, key0)), 26},
      {"24 keys", with(10, 512, std::vector<std::vector<Seg>>(24, key0)), 0},
      {"unknown flag 4", with(10, 512, {{{1, 2, 260, 14}}}), 45},
      {"unknown flag 32", with(10, 512, {{{1, 2, 32, 0}}}), 45},
      {"segments disagree on duplicates",
       with(10, 512, {{{1, 2, 257, 14}, {3, 2, 256, 14}}}), 45},
      {"segments disagree on modifiable",
       with(10, 512, {{{1, 2, 258, 14}, {3, 2, 256, 14}}}), 45},
      {"type 2", with(10, 512, {{{1, 2, 256, 2}}}), 49},
      {"type 11", with(10, 512, {{{1, 2, 256, 11}}}), 49},
      {"type ignored without the type flag", with(10, 512, {{{1, 3, 0, 11}}}), 0},
      {"signed integer", with(10, 512, {{{1, 8, 256, 1}}}), 0},
      {"integer of 3 bytes", with(10, 512, {{{1, 3, 256, 14}}}), 29},
      {"signed integer of 16 bytes", with(20, 512, {{{1, 16, 256, 1}}}), 29},
      {"length 0", with(10, 512, {{{1, 0, 0, 0}}}), 29},
      {"a key of 256 bytes", with(300, 512, {{{1, 200, 0, 0}, {201, 56, 0, 0}}}), 29},
      {"a key of 255 bytes", with(300, 512, {{{1, 200, 0, 0}, {201, 55, 0, 0}}}), 0},
      {"position 0", with(10, 512, {{{0, 2, 256, 14}}}), 27},
      {"past the record", with(10, 512, {{{10, 2, 256, 14}}}), 27},
      {"up to the record's end", with(10, 512, {{{9, 2, 256, 14}}}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.creation), c.status) << c.name;
  }
}

// Encoded values must sort, byte by byte, as the values do.
TEST(KeyEncodingTest, ByteOrderIsValueOrder) {
  struct Kind {
    const char* name;
    std::uint8_t type;
    std::uint16_t length;
  };
  const Kind kinds[] = {{"unsigned 1", kUnsignedInteger, 1}, {"unsigned 2", kUnsignedInteger, 2},
                        {"unsigned 4", kUnsignedInteger, 4}, {"unsigned 8", kUnsignedInteger, 8},
                        {"signed 1", kSignedInteger, 1},     {"signed 2", kSignedInteger, 2},
                        {"signed 4", kSignedInteger, 4},     {"signed 8", kSignedInteger, 8}};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Key key;
    key.segments = {{1, kind.length, kTypeValid, kind.type}};
    // These sit on both sides of the sign bit for one byte (0x7F, 0x80) and two bytes (0x7FFF,
    // 0x8000), where an encoding that mishandles the sign would sort wrongly. The wider kinds rely
    // on ~0 and the random values for a set top bit.
    std::vector<std::uint64_t> values = {0, 1, ~0ULL, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000};
    for (int i = 0; i < 200; ++i) values.push_back(random());
    const int bits = kind.length * 8;
    // Gives the number that the low `bits` bits of `u` stand for. The result is 128 bits wide
    // because it must hold both the largest unsigned 64-bit value and negative ones.
    auto value = [&](std::uint64_t u) -> __int128 {
      if (bits < 64) u &= (1ULL << bits) - 1;
      if (kind.type == kUnsignedInteger) return u;
      // Two's complement by hand: for one signed byte, 0x80 has its top bit set and becomes 128 -
      // 256 = -128. The eight-byte kind skips this and uses the cast below.
      if (bits < 64 && (u >> (bits - 1))) return static_cast<__int128>(u) - (static_cast<__int128>(1) << bits);
      return static_cast<std::int64_t>(u);
    };
    // Le64 puts the low byte first, so its first `length` bytes are the same truncation that
    // `value` applies. 0x100 as one byte is 0 on both sides, and the two still agree.
    auto encode = [&](std::uint64_t u) {
      std::string raw = qw::testing::Le64(u).substr(0, kind.length);
      std::string out;
      AppendEncodedKey(key, raw.data(), out);
      return out;
    };
    for (std::uint64_t a : values) {
      // Comparing against six picks keeps the work small: 0, the four values around the sign bits,
      // and index 20, which is one of the random values because the fixed ones end at index 8.
      for (std::uint64_t b : {values[0], values[3], values[4], values[7], values[8], values[20]}) {
        const bool less = value(a) < value(b);
        // std::string compares its characters as unsigned bytes, so 0x80 sorts after 0x7F here
        // even where char is signed.
        EXPECT_EQ(encode(a) < encode(b), less) << a << " against " << b;
      }
    }
    EXPECT_EQ(encode(0).size(), kind.length);
    // The lowest raw value encodes to the smallest byte string.
    std::string lowest;
    // For the signed kinds the lowest raw value is not zero bytes: with one byte it is 0x80, which
    // is -128, and it must still encode to 0x00.
    const std::string raw = LowestRawKey(key);
    AppendEncodedKey(key, raw.data(), lowest);
    EXPECT_EQ(lowest, std::string(kind.length, '\0'));
  }
}

// Segments are joined in the order the key lists them, not by their place in the record: the
// string at position 5 comes before the integer at position 1.
TEST(KeyEncodingTest, SegmentsJoinInOrderAndStringsStayAsTheyAre) {
  Key key;
  key.segments = {{5, 3, kTypeValid | kSegmentFollows, kString},
                  {1, 2, kTypeValid, kUnsignedInteger}};
  const std::string record = "\x01\x02..abc.";
  std::string raw;
  AppendRawKey(key, record.data(), raw);
  EXPECT_EQ(raw, "abc\x01\x02");
  std::string encoded;
  AppendEncodedKey(key, raw.data(), encoded);
  // The integer's raw bytes 01 02 are 0x0201 stored low byte first. The encoded key has the high
  // byte first, 02 01, so that comparing bytes compares values; the string bytes pass through
  // unchanged.
  EXPECT_EQ(encoded, "abc\x02\x01");
  EXPECT_EQ(LowestRawKey(key), std::string(5, '\0'));
}

TEST(FileMarkTest, OnlyTheEnginesOwnHeaderPasses) {
  unsigned char header[kHeaderSize] = {};
  // Sixteen bytes take in the terminating zero, which is part of SQLite's magic string.
  std::memcpy(header, "SQLite format 3", 16);
  // Bytes 18 and 19 are SQLite's write and read versions: 1 means a rollback journal, 2 a
  // write-ahead log, which the faults below expect to be refused.
  header[18] = header[19] = 1;
  // SQLite keeps its header numbers high byte first, so the low byte of a value put at 60 lands at
  // 63 and that of one put at 68 at 71. The fault rows change those two bytes.
  auto put = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put(60, kFormatVersion);
  put(68, kApplicationId);
  EXPECT_TRUE(HeaderIsOurs(header, sizeof header));
  EXPECT_FALSE(HeaderIsOurs(header, sizeof header - 1)) << "short";
  put(60, kOldestFormatVersion);
  EXPECT_TRUE(HeaderIsOurs(header, sizeof header)) << "the format before the identity";
  // The current version goes back in before the fault rows, so that each copy differs from a
  // header that passes by one byte only.
  put(60, kFormatVersion);
  const struct {
    const char* name;
    int at;
    unsigned char value;
  } faults[] = {{"magic", 0, 's'}, {"write-ahead log", 18, 2}, {"read version", 19, 2},
                {"format version 0", 63, 0}, {"a later format version", 63, 3}, {"application id", 71, 0}};
  for (const auto& f : faults) {
    unsigned char copy[kHeaderSize];
    std::memcpy(copy, header, sizeof copy);
    copy[f.at] = f.value;
    EXPECT_FALSE(HeaderIsOurs(copy, sizeof copy)) << f.name;
  }
}

// Extended codes mostly follow their primary code, as SQLITE_BUSY_SNAPSHOT does with 85.
// SQLITE_READONLY_ROLLBACK does not: it answers 96 where plain SQLITE_READONLY answers 46, so the
// primary code alone cannot decide.
TEST(SqliteStatusTest, ResultCodesBecomeStatuses) {
  const struct {
    int rc;
    Status status;
  } cases[] = {
      {SQLITE_OK, 0},
      {SQLITE_ROW, 0},
      {SQLITE_DONE, 0},
      {SQLITE_CONSTRAINT_UNIQUE, 5},
      {SQLITE_BUSY, 85},
      {SQLITE_BUSY_SNAPSHOT, 85},
      {SQLITE_LOCKED, 85},
      {SQLITE_FULL, 18},
      {SQLITE_CORRUPT, 30},
      {SQLITE_CORRUPT_INDEX, 30},
      {SQLITE_NOTADB, 30},
      {SQLITE_READONLY, 46},
      {SQLITE_READONLY_ROLLBACK, 96},
      {SQLITE_INTERRUPT, 95},
      {SQLITE_CANTOPEN, 46},
      {SQLITE_IOERR_WRITE, 2},
      {SQLITE_IOERR_FSYNC, 2},
      {SQLITE_NOMEM, 2},
      {SQLITE_ERROR, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FromSqlite(c.rc), c.status) << sqlite3_errstr(c.rc);
}

// The same code means different things depending on what ran. SQLITE_CORRUPT is 2 from a
// statement, and SQLITE_CANTOPEN is 46 from a check, 12 from an attach and 25 from a build. A busy
// file stays 85 and a full disk stays 18 in the rows that try them.
TEST(SqliteStatusTest, ResultCodesBecomeStatusesByWhatRan) {
  const struct {
    const char* what;
    Status (*translate)(int);
    int rc;
    Status status;
  } cases[] = {
      {"statement", FromStatement, SQLITE_CORRUPT, 2},
      {"statement", FromStatement, SQLITE_NOTADB, 2},
      {"statement", FromStatement, SQLITE_CONSTRAINT_UNIQUE, 5},
      {"statement", FromStatement, SQLITE_BUSY, 85},
      {"statement", FromStatement, SQLITE_DONE, 0},
      {"check", FromCheck, SQLITE_ERROR, 30},
      {"check", FromCheck, SQLITE_CORRUPT_INDEX, 30},
      {"check", FromCheck, SQLITE_BUSY, 85},
      {"check", FromCheck, SQLITE_READONLY_ROLLBACK, 96},
      {"check", FromCheck, SQLITE_CANTOPEN, 46},
      {"attach", FromAttach, SQLITE_CANTOPEN, 12},
      {"attach", FromAttach, SQLITE_CANTOPEN_ISDIR, 12},
      {"attach", FromAttach, SQLITE_ERROR, 30},
      {"attach", FromAttach, SQLITE_NOTADB, 30},
      {"attach", FromAttach, SQLITE_IOERR_READ, 2},
      {"build", FromBuild, SQLITE_FULL, 18},
      {"build", FromBuild, SQLITE_IOERR_WRITE, 25},
      {"build", FromBuild, SQLITE_CANTOPEN, 25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.translate(c.rc), c.status) << c.what << ": " << sqlite3_errstr(c.rc);
  }
}

TEST(SqliteStatusTest, LockErrnoValuesBecomeStatuses) {
  EXPECT_EQ(FromLockErrno(EWOULDBLOCK), 85);
  EXPECT_EQ(FromLockErrno(ENOLCK), 2);
}

// ENOENT on open means the file is missing (12), on create that its directory is (35). Errors
// without a status of their own fall back to 2 for an open and 25 for a create, as the two EIO
// rows show.
TEST(ErrnoStatusTest, ErrnoValuesOfAPathBecomeStatusesByWhatTheCallWasFor) {
  const struct {
    FileCall call;
    int error;
    Status status;
  } cases[] = {
      {FileCall::kOpen, ENOENT, 12},
      {FileCall::kOpen, ENOTDIR, 12},
      {FileCall::kOpen, EACCES, 46},
      {FileCall::kOpen, EPERM, 46},
      {FileCall::kOpen, ENAMETOOLONG, 11},
      {FileCall::kOpen, ELOOP, 11},
      {FileCall::kOpen, EMFILE, 47},
      {FileCall::kOpen, ENFILE, 47},
      {FileCall::kOpen, EROFS, 2},
      {FileCall::kOpen, EIO, 2},
      {FileCall::kCreate, ENOENT, 35},
      {FileCall::kCreate, ENOTDIR, 35},
      {FileCall::kCreate, EACCES, 46},
      {FileCall::kCreate, EPERM, 46},
      {FileCall::kCreate, EROFS, 46},
      {FileCall::kCreate, ENOSPC, 18},
      {FileCall::kCreate, EDQUOT, 18},
      {FileCall::kCreate, ENAMETOOLONG, 11},
      {FileCall::kCreate, ELOOP, 11},
      {FileCall::kCreate, EMFILE, 25},
      {FileCall::kCreate, EEXIST, 25},
      {FileCall::kCreate, EIO, 25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromErrno(c.error, c.call), c.status)
        << (c.call == FileCall::kOpen ? "open: " : "create: ") << std::strerror(c.error);
  }
}

TEST(PositionStampTest, ReadsBackWhatWasWritten) {
  Block block;
  // The filler lets the last check see a write beyond the first kStampSize bytes, which belong to
  // the stamp; the rest of the block must keep its contents.
  block.fill('x');
  // The generation does not fit in 32 bits and the bytes of the nonce all differ, so a shortened
  // or reordered field would not read back equal.
  WriteStamp(block, 7, 123456789012ull, 0xABCDEF0123456789ull);
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
  ASSERT_TRUE(ReadStamp(block, 0xABCDEF0123456789ull, slot, generation));
  EXPECT_EQ(slot, 7u);
  EXPECT_EQ(generation, 123456789012ull);
  EXPECT_TRUE(std::all_of(block.begin() + kStampSize, block.end(),
                          [](char c) { return c == 'x'; }))
      << "the stamp wrote past its bytes";
}

TEST(PositionStampTest, AnotherEnginesStampIsRefused) {
  Block block{};
  WriteStamp(block, 0, 1, 42);
  std::uint32_t slot;
  std::uint64_t generation;
  EXPECT_FALSE(ReadStamp(block, 43, slot, generation));
}

// Flips one bit in each byte of the stamp in turn, with the right nonce. No byte may be ignored by
// ReadStamp, so a field or padding added to the stamp has to be covered by its check too.
TEST(PositionStampTest, EveryChangedByteIsRefused) {
  const std::uint64_t nonce = 0x0123456789ABCDEFull;
  Block stamped{};
  WriteStamp(stamped, 3, 99, nonce);
  for (std::size_t at = 0; at < kStampSize; ++at) {
    Block block = stamped;
    block[at] = static_cast<char>(block[at] ^ 0x10);
    std::uint32_t slot;
    std::uint64_t generation;
    EXPECT_FALSE(ReadStamp(block, nonce, slot, generation)) << "byte " << at;
  }
}

// The nonce passed is the one the stamp was written with, so the refusal comes from the clearing
// alone. A cleared stamp is spaces, not zero bytes.
TEST(PositionStampTest, ClearedBlockReadsAsNeverOpened) {
  Block block{};
  WriteStamp(block, 1, 2, 3);
  ClearStamp(block);
  std::uint32_t slot;
  std::uint64_t generation;
  EXPECT_FALSE(ReadStamp(block, 3, slot, generation));
  EXPECT_EQ(std::string(block.data(), kStampSize), std::string(kStampSize, ' '));
}

// An open file as the block table sees one.
struct TableFile {
  int blocks = 0;
  Layout layout;
};

// The table holds a pointer to the caller's file and counts its open blocks in `blocks`, so a file
// has to outlive its opens. Close reports through `last` when that count reaches zero, which tells
// the caller that the file can be let go.
TEST(BlockTableTest, OpensAreFoundByTheirStampUntilClosed) {
  BlockTable<TableFile> table;
  TableFile file;
  file.layout.recordLength = 32;
  Block a{};
  Block b{};
  table.Add(a, file, kNormalMode);
  table.Add(b, file, kReadOnlyMode);
  EXPECT_EQ(file.blocks, 2);
  ASSERT_NE(table.Lookup(a), nullptr);
  ASSERT_NE(table.Lookup(b), nullptr);
  EXPECT_EQ(table.Lookup(a)->file, &file);
  EXPECT_EQ(table.Lookup(b)->mode, kReadOnlyMode);
  Layout layout;
  ASSERT_EQ(table.Describe(b, layout), status::kOk);
  EXPECT_EQ(layout.recordLength, 32);

  // Taken while the stamp is still valid, to stand for a program that kept an old copy of its
  // block.
  const Block copy = a;
  // Starts out as non-null so that the checks below prove that Close itself sets it to null, even
  // when it refuses.
  TableFile* last = &file;
  EXPECT_EQ(table.Close(a, true, last), status::kOpenCloseInTransaction);
  EXPECT_EQ(last, nullptr);
  ASSERT_NE(table.Lookup(a), nullptr) << "a refused close leaves the open";
  ASSERT_EQ(table.Close(a, false, last), status::kOk);
  EXPECT_EQ(last, nullptr) << "b still has the file open";
  EXPECT_EQ(table.Lookup(a), nullptr);
  EXPECT_EQ(table.Close(a, false, last), status::kNotOpen);
  EXPECT_EQ(table.Describe(a, layout), status::kNotOpen);

  // The next open takes the freed slot; the closed block's copy is not it.
  Block c{};
  // With the same table and the same slot, the generation is the part of the stamp left to tell
  // the new open from the old copy.
  table.Add(c, file, kNormalMode);
  EXPECT_NE(table.Lookup(c), nullptr);
  EXPECT_EQ(table.Lookup(copy), nullptr);
  // The count goes from 2 to 1 here and to 0 with `c`, so only the second close hands back the
  // file.
  ASSERT_EQ(table.Close(b, false, last), status::kOk);
  ASSERT_EQ(table.Close(c, false, last), status::kOk);
  EXPECT_EQ(last, &file) << "the last block let go of the file";
  EXPECT_EQ(file.blocks, 0);
}

// Each table must accept only stamps it wrote itself. The last check makes sure that a close
// refused by one table leaves the open in the other as it was.
TEST(BlockTableTest, AnotherTablesBlockIsNotOpenHere) {
  BlockTable<TableFile> mine;
  BlockTable<TableFile> theirs;
  TableFile file;
  Block block{};
  theirs.Add(block, file, kNormalMode);
  EXPECT_EQ(mine.Lookup(block), nullptr);
  TableFile* last = nullptr;
  EXPECT_EQ(mine.Close(block, false, last), status::kNotOpen);
  EXPECT_NE(theirs.Lookup(block), nullptr);
}

}  // namespace
}  // namespace qw::engine
