// The creation layouts as the record manager gives them back, the shape
// test that tells one dictionary file from another, and the order of raw
// key values that walks check themselves against.
#include "dictionary/creation_layout.h"

#include <gtest/gtest.h>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

// Reads back a file's stored layout: opens the file with mode -2 in a fresh block, asks for the
// layout and closes it again. The checks are EXPECT because ASSERT needs a function that returns
// void.
std::string Stat(const std::string& path) {
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, path, -2), 0);
  std::string layout(2048, '\0');
  // Goes in as the room in the buffer and comes back as the bytes filled. The resize below depends
  // on it: leftover NULs would spoil the comparison with the created layout.
  std::uint16_t length = 2048;
  std::string key;
  EXPECT_EQ(CallRecordManager(kOpStat, block, layout.data(), length, key, 0), 0);
  CloseFile(block);
  layout.resize(length);
  return layout;
}

// A file created from its creation layout gives that layout back, and has
// the shape of that dictionary file only.
TEST(CreationLayout, EachDictionaryFileHasItsOwnShape) {
  TempDir dir;
  for (std::int16_t n = 1; n <= 3; ++n) {
    const std::string created = CreateSpec(n);
    const std::string path = dir.File("F" + std::to_string(n));
    ASSERT_EQ(CreateFile(path, created), 0);
    const std::string stored = Stat(path);
    EXPECT_EQ(Hex(stored), Hex(created)) << "file " << n;
    // Nine pairs in all: file 2's layout must be accepted as 2 and refused as 1 and 3.
    for (std::int16_t m = 1; m <= 3; ++m) EXPECT_EQ(HasShapeOf(stored, m), n == m) << n << " as " << m;
  }
  PositionBlock block = FreshBlock();
  std::string buffer(8, '\0');
  std::uint16_t length = 8;
  std::string key;
  // An unopened block answers 3; once the file is open, 8 bytes of room are too few and the answer
  // is 22.
  EXPECT_EQ(CallRecordManager(kOpStat, block, buffer.data(), length, key, 0), 3) << "not open";
  ASSERT_EQ(OpenFile(block, dir.File("F2")), 0);
  EXPECT_EQ(CallRecordManager(kOpStat, block, buffer.data(), length, key, 0), 22) << "buffer too short";
  CloseFile(block);
}

// Each layout is held against the shape of file 3: record length 10 and two keys of one segment,
// written as position, length, flags and type. The second key starts at 3 because the first takes
// bytes 1 and 2. Flags 256 and 257 differ in the bit that allows duplicates.
TEST(CreationLayout, ShapeIsRecordLengthAndKeysNotPageSize) {
  const struct {
    const char* name;
    std::string layout;
    bool shaped;
  } cases[] = {
      {"as created", IndexDdfSpec(), true},
      {"another page size", Spec(10, 1024, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}}), true},
      {"record length 5", Spec(5, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}}), false},
      {"a key less", Spec(10, 512, {{{1, 2, 257, 14}}}), false},
      {"a key more", Spec(10, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}, {{5, 2, 257, 14}}}), false},
      {"unique instead of duplicates", Spec(10, 512, {{{1, 2, 256, 14}}, {{3, 2, 257, 14}}}), false},
      {"signed instead of unsigned", Spec(10, 512, {{{1, 2, 257, 1}}, {{3, 2, 257, 14}}}), false},
      {"cut short", IndexDdfSpec().substr(0, 3), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasShapeOf(c.layout, 3), c.shaped) << c.name;
}

TEST(CreationLayout, KeyShapesComeFromTheirSegments) {
  const std::string field = CreateSpec(2);
  // Keys count from 0, so 3 is the fourth key. Its two segments add up to a raw length of 2 + 20 =
  // 22.
  const std::optional<KeyShape> key = ReadKeyShape(field, 3);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->parts.size(), 2u) << "Xe$File and Xe$Name";
  EXPECT_EQ(key->parts[0].length, 2);
  EXPECT_EQ(key->parts[0].type, 14);
  EXPECT_EQ(key->parts[1].length, 20);
  EXPECT_EQ(key->parts[1].type, 0);
  EXPECT_FALSE(key->duplicates);
  EXPECT_EQ(RawKeyLength(*key), 22u);
  const std::optional<KeyShape> name = ReadKeyShape(field, 2);
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->duplicates);
  EXPECT_FALSE(ReadKeyShape(field, 4)) << "no fifth key";
  EXPECT_FALSE(ReadKeyShape(field.substr(0, 40), 1)) << "cut short";
}

// Raw values in the record manager's order: strings byte by byte, integers
// little-endian by value, signed ones with negatives first.
TEST(CreationLayout, RawKeysCompareInTheRecordManagersOrder) {
  const KeyShape text{{{3, 0}}, false};
  const KeyShape unsignedWord{{{2, 14}}, false};
  const KeyShape signedWord{{{2, 1}}, false};
  const KeyShape fileThenName{{{2, 14}, {3, 0}}, false};
  const struct {
    const char* name;
    const KeyShape& key;
    // The literal \xE9 stands apart from AA because a hex escape takes in the hex digits after it,
    // and A is one.
    std::string a, b;
    int order;  // of a against b
  } cases[] = {
      {"strings", text, "ABC", "ABD", -1},
      {"equal strings", text, "ABC", "ABC", 0},
      {"bytes above 127 after ASCII", text, "\xE9" "AA", "zAA", 1},
      {"unsigned: the high byte weighs most", unsignedWord, Le16(0x0100), Le16(0x00FF), 1},
      {"unsigned 65535 last", unsignedWord, Le16(65535), Le16(1), 1},
      {"signed: -1 before 1", signedWord, Le16(0xFFFF), Le16(1), -1},
      {"signed: -32768 first", signedWord, Le16(0x8000), Le16(0xFFFF), -1},
      {"segments: the first decides", fileThenName, Le16(2) + "AAA", Le16(1) + "ZZZ", 1},
      {"segments: then the next", fileThenName, Le16(1) + "AAB", Le16(1) + "AAA", 1},
  };
  for (const auto& c : cases) {
    // Just the sign counts, so the result is folded to -1, 0 or 1; the swapped call must give the
    // opposite.
    const int order = CompareRawKeys(c.key, c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.name;
    const int back = CompareRawKeys(c.key, c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.name << ", the other way";
  }
  // 0x8000 is -32768 and 0x8001 is -32767, so the lowest signed value is not zero bytes, as it is
  // for the unsigned word and the string below.
  EXPECT_LT(CompareRawKeys(signedWord, LowestRawKey(signedWord), Le16(0x8001)), 0);
  EXPECT_EQ(LowestRawKey(signedWord), Le16(0x8000));
  EXPECT_EQ(LowestRawKey(fileThenName), std::string(5, '\0'));
}

}  // namespace
}  // namespace qw::testing
