// A whole dictionary written at once: created into an empty directory or
// put in place of one, and whatever stops it leaves the directory as it was.
#include "dictionary/dictionary_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dictionary/dictionary_check.h"
#include "dictionary/records.h"
#include "test_files.h"

namespace qw::testing {
namespace {

DictionaryRecords Seeded() { return {SeedRecords(kFileDdf), SeedRecords(kFieldDdf), SeedRecords(kIndexDdf)}; }

// Another dictionary: the seeds without their last definition.
DictionaryRecords Smaller() {
  DictionaryRecords records = Seeded();
  records.files.pop_back();
  records.fields.resize(12);
  records.segments.resize(7);
  return records;
}

DictionaryRecords ReadBack(const TempDir& dir) {
  DictionaryRecords records;
  std::vector<std::string> faults;
  EXPECT_TRUE(ReadDictionary(dir.path(), records, faults)) << faults[0];
  return records;
}

void ExpectRecords(const DictionaryRecords& stored, const DictionaryRecords& expected) {
  EXPECT_EQ(stored.files, expected.files);
  EXPECT_EQ(stored.fields, expected.fields);
  EXPECT_EQ(stored.segments, expected.segments);
}

TEST(DictionaryWrite, AnEmptyDirectoryGetsTheThreeFilesFilled) {
  TempDir dir;
  const DictionaryWriteEnd end = WriteDictionary(dir.path(), Seeded(), false);
  EXPECT_TRUE(end.faults.empty()) << end.faults[0];
  EXPECT_TRUE(end.created);
  ExpectRecords(ReadBack(dir), Seeded());
  EXPECT_TRUE(CheckDictionary(dir.path()).empty());
}

TEST(DictionaryWrite, ReplaceTakesTheRecordsOfTheFilesThere) {
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(dir.path(), Seeded(), false).faults.empty());
  const DictionaryWriteEnd end = WriteDictionary(dir.path(), Smaller(), true);
  EXPECT_TRUE(end.faults.empty()) << end.faults[0];
  EXPECT_FALSE(end.created);
  ExpectRecords(ReadBack(dir), Smaller());
}

// What is refused before anything is written: the directory stays byte for
// byte as it was.
TEST(DictionaryWrite, APlaceThatIsNoPlaceToWriteIsLeftAsItWas) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    bool replace;
    std::string fault;  // after the directory's path
  } cases[] = {
      {"a dictionary without replace",
       [](const TempDir& d) { ASSERT_TRUE(WriteDictionary(d.path(), Seeded(), false).faults.empty()); }, false,
       " holds a dictionary already: --replace replaces it"},
      {"part of a dictionary", [](const TempDir& d) { ASSERT_EQ(CreateFile(d.File("FIELD.DDF"), FieldDdfSpec()), 0); },
       false, " holds FIELD.DDF but not FILE.DDF and INDEX.DDF: a dictionary is loaded into all three files or none"},
      {"part of a dictionary, replaced",
       [](const TempDir& d) {
         ASSERT_EQ(CreateFile(d.File("FILE.DDF"), FileDdfSpec()), 0);
         ASSERT_EQ(CreateFile(d.File("INDEX.DDF"), IndexDdfSpec()), 0);
       },
       true, " holds FILE.DDF and INDEX.DDF but not FIELD.DDF: a dictionary is loaded into all three files or none"},
      {"FILE.DDF laid out as INDEX.DDF",
       [](const TempDir& d) {
         ASSERT_EQ(CreateFile(d.File("FILE.DDF"), IndexDdfSpec()), 0);
         ASSERT_EQ(CreateFile(d.File("FIELD.DDF"), FieldDdfSpec()), 0);
         ASSERT_EQ(CreateFile(d.File("INDEX.DDF"), IndexDdfSpec()), 0);
       },
       true, "/FILE.DDF: not laid out as FILE.DDF is created"},
      {"INDEX.DDF not a record file, replaced",
       [](const TempDir& d) {
         ASSERT_TRUE(WriteDictionary(d.path(), Seeded(), false).faults.empty());
         WriteBytes(d.File("INDEX.DDF"), "text");
       },
       true, "/INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"INDEX.DDF a link to nowhere: its creation fails after the others'",
       [](const TempDir& d) { ASSERT_EQ(::symlink("nowhere", d.File("INDEX.DDF").c_str()), 0); }, false,
       "/INDEX.DDF: cannot create: 25,CREATE I/O ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    const auto before = Snapshot(dir.path());
    const DictionaryWriteEnd end = WriteDictionary(dir.path(), Smaller(), c.replace);
    EXPECT_EQ(end.faults, std::vector<std::string>{dir.path() + c.fault});
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(DictionaryWrite, ReplaceIsRefusedWhileAnotherOpenHasAFile) {
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(dir.path(), Seeded(), false).faults.empty());
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir.File("FIELD.DDF")), 0);
  const auto before = Snapshot(dir.path());
  const DictionaryWriteEnd end = WriteDictionary(dir.path(), Smaller(), true);
  EXPECT_EQ(end.faults, std::vector<std::string>{dir.File("FIELD.DDF") + ": cannot open: 85,FILE IN USE"});
  EXPECT_EQ(Snapshot(dir.path()), before);
  ASSERT_EQ(CloseFile(block), 0);
}

int stopAfter = 0;  // the questions `StopAfter` answers no to first
bool StopAfter() { return stopAfter-- <= 0; }

// A write stopped at each point (before the first record, between records
// of each file, before the commit) takes everything back with it: a created
// dictionary disappears, a replaced one stays as it was.
TEST(DictionaryWrite, AWriteStoppedPartWayLeavesTheDirectoryAsItWas) {
  const auto count = [](const DictionaryRecords& r) {
    return static_cast<int>(r.files.size() + r.fields.size() + r.segments.size());
  };
  for (const bool replace : {false, true}) {
    // Asked before each record removed (and the look for one more in each
    // file), before each record stored, and before the commit.
    const int questions = (replace ? count(Smaller()) + 3 : 0) + count(Seeded()) + 1;
    for (int stop : {0, 1, questions / 2, questions - 2, questions - 1}) {
      SCOPED_TRACE(std::string(replace ? "replaced" : "created") + ", stopped after " + std::to_string(stop));
      TempDir dir;
      if (replace) {
        ASSERT_TRUE(WriteDictionary(dir.path(), Smaller(), false).faults.empty());
      }
      const auto before = Snapshot(dir.path());
      stopAfter = stop;
      const DictionaryWriteEnd end = WriteDictionary(dir.path(), Seeded(), replace, StopAfter);
      EXPECT_EQ(end.faults, std::vector<std::string>{"interrupted: nothing written"});
      EXPECT_EQ(Snapshot(dir.path()), before);
      if (replace) ExpectRecords(ReadBack(dir), Smaller());
    }
  }
}

}  // namespace
}  // namespace qw::testing
