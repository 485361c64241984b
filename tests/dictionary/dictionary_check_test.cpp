// The dictionary check: a tidy dictionary holds; each broken rule is named.
#include "dictionary/dictionary_check.h"

#include <gtest/gtest.h>

#include <array>

#include "dictionary/records.h"
#include "test_files.h"

namespace qw::testing {
namespace {

using FieldSpec = std::array<int, 4>;  // id, file, offset, size

// The faults CheckDictionary finds in a dictionary of these records.
std::vector<std::string> CheckOf(const std::vector<int>& fileIds, const std::vector<FieldSpec>& fields) {
  // Writes the records through the record manager into three new files, then checks their
  // directory. INDEX.DDF stays empty, so these tests say nothing of key segments.
  TempDir dir;
  EXPECT_EQ(CreateFile(dir.File("FILE.DDF"), CreateSpec(kFileDdf)), 0);
  EXPECT_EQ(CreateFile(dir.File("FIELD.DDF"), CreateSpec(kFieldDdf)), 0);
  EXPECT_EQ(CreateFile(dir.File("INDEX.DDF"), CreateSpec(kIndexDdf)), 0);
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, dir.File("FILE.DDF")), 0);
  for (int id : fileIds) {
    // A definition record is 2 bytes of id, 20 of name, 64 of location, one flag byte and 10
    // reserved bytes: 97 in all.
    EXPECT_EQ(Insert(block, Le16(static_cast<std::uint16_t>(id)) + Padded("F" + std::to_string(id), 20) +
                                Padded("f.dat", 64) + '\0' + "reserved__"),
              0);
  }
  // The block belongs to the open file, so that file is closed and the block made fresh before it
  // serves for FIELD.DDF.
  CloseFile(block);
  block = FreshBlock();
  EXPECT_EQ(OpenFile(block, dir.File("FIELD.DDF")), 0);
  for (const FieldSpec& f : fields) {
    EXPECT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(f[0]), static_cast<std::uint16_t>(f[1]),
                                        "N" + std::to_string(f[0]), 0, static_cast<std::uint16_t>(f[2]),
                                        static_cast<std::uint16_t>(f[3]))),
              0);
  }
  CloseFile(block);
  return CheckDictionary(DictionaryPlace::Directory(dir.path()));
}

TEST(DictionaryCheck, ATidyDictionaryHolds) {
  // Field 2 starts where field 1 ends, at 0 + 2, and the field of file 3 starts again at 0. File 2
  // is the one without fields.
  EXPECT_TRUE(CheckOf({1, 2, 3}, {{1, 1, 0, 2}, {2, 1, 2, 20}, {3, 3, 0, 4}}).empty())
      << "a definition without fields breaks no rule";
}

// Three empty files, what a creation or a load stopped before its records
// would leave, do not pass for a dictionary; the editor may remove the
// dictionary's own definitions, so any definition will do.
TEST(DictionaryCheck, EmptyFilesAreNoDictionary) {
  const std::vector<std::string> faults = CheckOf({}, {});
  // Stops the test when the count is wrong, as an empty list has no faults[0] to look at.
  ASSERT_EQ(faults.size(), 1u);
  // The fault begins with the path of the temporary directory, which the test does not spell out,
  // so its end is compared.
  EXPECT_TRUE(faults[0].ends_with("/FILE.DDF holds no definition, not even the dictionary's own "
                                  "(X$File, X$Field, X$Index)"))
      << faults[0];
  EXPECT_TRUE(CheckOf({1}, {}).empty()) << "a definition that is not one of the dictionary's own";
}

TEST(DictionaryCheck, EachBrokenRuleIsNamed) {
  struct Case {
    std::string name;
    std::vector<int> files;
    std::vector<FieldSpec> fields;
    std::string fault;
  };
  const Case cases[] = {
      {"gap in file ids", {1, 3}, {{1, 1, 0, 2}}, "file ids: expected 2, found 3"},
      {"gap in field ids", {1}, {{1, 1, 0, 2}, {3, 1, 2, 2}}, "field ids: expected 2, found 3"},
      {"blocks out of order", {1, 2}, {{1, 2, 0, 2}, {2, 1, 0, 2}},
       "field 2 (file 1): the fields of file 1 are not one block in file order"},
      {"block split", {1, 2}, {{1, 1, 0, 2}, {2, 2, 0, 2}, {3, 1, 2, 2}},
       "field 3 (file 1): the fields of file 1 are not one block in file order"},
      {"offsets not running", {1}, {{1, 1, 0, 2}, {2, 1, 3, 2}}, "field 2 (file 1): offset 3, expected 2"},
      {"first offset not 0", {1}, {{1, 1, 4, 2}}, "field 1 (file 1): offset 4, expected 0"},
      {"field of no file", {1}, {{1, 1, 0, 2}, {2, 5, 0, 2}}, "field 2 (file 5): no such file"},
  };
  // The first fault is compared; others may follow it. In the split block, field 3 returns to file
  // 1 after field 2 belonged to file 2. Where the offsets do not run, field 1 ends at 0 + 2, so a
  // second field at 3 is out of place.
  for (const Case& c : cases) {
    const std::vector<std::string> faults = CheckOf(c.files, c.fields);
    ASSERT_FALSE(faults.empty()) << c.name;
    EXPECT_EQ(faults[0], c.fault) << c.name;
  }
}

TEST(DictionaryCheck, AMissingFileIsAFault) {
  TempDir dir;
  const std::vector<std::string> faults = CheckDictionary(DictionaryPlace::Directory(dir.path()));
  // One fault for each of the three files, with FILE.DDF first.
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_NE(faults[0].find("FILE.DDF: cannot open: 12,FILE NOT FOUND"), std::string::npos) << faults[0];
}

}  // namespace
}  // namespace qw::testing
