// A whole dictionary written at once: created into an empty directory or
// put in place of one, and whatever stops it leaves the directory as it was.
#include "dictionary/dictionary_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_check.h"
#include "dictionary/records.h"
#include "platform/work_directory.h"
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
  EXPECT_TRUE(ReadDictionary(DictionaryPlace::Directory(dir.path()), records, faults)) << faults[0];
  return records;
}

void ExpectRecords(const DictionaryRecords& stored, const DictionaryRecords& expected) {
  EXPECT_EQ(stored.files, expected.files);
  EXPECT_EQ(stored.fields, expected.fields);
  EXPECT_EQ(stored.segments, expected.segments);
}

TEST(DictionaryWrite, AnEmptyDirectoryGetsTheThreeFilesFilled) {
  TempDir dir;
  const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Seeded(), false);
  EXPECT_TRUE(end.faults.empty()) << end.faults[0];
  EXPECT_TRUE(end.created);
  ExpectRecords(ReadBack(dir), Seeded());
  EXPECT_TRUE(CheckDictionary(DictionaryPlace::Directory(dir.path())).empty());
}

TEST(DictionaryWrite, ReplaceTakesTheRecordsOfTheFilesThere) {
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(dir.path()), Seeded(), false).faults.empty());
  const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Smaller(), true);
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
       [](const TempDir& d) { ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(d.path()), Seeded(), false).faults.empty()); }, false,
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
         ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(d.path()), Seeded(), false).faults.empty());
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
    const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Smaller(), c.replace);
    EXPECT_EQ(end.faults, std::vector<std::string>{dir.path() + c.fault});
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A place whose files' names fit a path but its work directory's does not:
// the creation answers as the engine does for a name too long.
TEST(DictionaryWrite, APlaceTooDeepForItsWorkDirectoryIsAnInvalidFileName) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < PATH_MAX - 16) {
    deep += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 17 - deep.size()), 'd');
  }
  std::filesystem::create_directories(deep);
  ASSERT_LT((deep + "/FIELD.DDF").size(), std::size_t{PATH_MAX});
  const auto before = Snapshot(dir.path());
  const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(deep), Smaller(), false);
  EXPECT_EQ(end.faults, std::vector<std::string>{deep + "/FILE.DDF: cannot create: 11,INVALID FILE NAME"});
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DictionaryWrite, ReplaceIsRefusedWhileAnotherOpenHasAFile) {
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(dir.path()), Seeded(), false).faults.empty());
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir.File("FIELD.DDF")), 0);
  const auto before = Snapshot(dir.path());
  const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Smaller(), true);
  EXPECT_EQ(end.faults, std::vector<std::string>{dir.File("FIELD.DDF") + ": cannot open: 85,FILE IN USE"});
  EXPECT_EQ(Snapshot(dir.path()), before);
  ASSERT_EQ(CloseFile(block), 0);
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> NamesIn(const TempDir& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  }
  return names;
}

// A first load killed at each point leaves its work directory: the next
// load undoes one killed before FILE.DDF took its name and goes on, and
// takes one killed after it for done. The directory of a load still
// running (locked) is left alone.
TEST(DictionaryWrite, TheNextLoadClearsWhatAKilledFirstLoadLeft) {
  const char* const kNames[] = {"FIELD.DDF", "INDEX.DDF", "FILE.DDF"};  // the order they take their names in
  const struct {
    const char* name;
    int named;  // of kNames, taken in the directory before the kill
    bool running;
    bool loads;  // the next load writes Smaller(); else Seeded() stays
  } cases[] = {
      {"killed before any name was taken", 0, false, true},
      {"killed after FIELD.DDF took its name", 1, false, true},
      {"killed before FILE.DDF took its name", 2, false, true},
      {"killed after FILE.DDF took its name", 3, false, false},
      {"still running", 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the killed load had built and committed.
    TempDir built, dir;
    ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(built.path()), Seeded(), false).faults.empty());
    std::optional<WorkDirectory> left(std::in_place);
    ASSERT_TRUE(left->Make(dir.path(), ".quillwork-load-"));
    for (const char* name : kNames) ASSERT_EQ(LinkNew(built.File(name), left->path() + "/" + name), 0);
    for (int n = 0; n < c.named; ++n) ASSERT_EQ(LinkNew(built.File(kNames[n]), dir.File(kNames[n])), 0);
    if (!c.running) left.reset();  // its process is gone, and its lock with it

    const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Smaller(), false);
    if (c.loads) {
      EXPECT_TRUE(end.faults.empty()) << end.faults[0];
      ExpectRecords(ReadBack(dir), Smaller());
    } else {
      EXPECT_EQ(end.faults, std::vector<std::string>{dir.path() + " holds a dictionary already: --replace replaces it"});
      ExpectRecords(ReadBack(dir), Seeded());
    }
    EXPECT_TRUE(CheckDictionary(DictionaryPlace::Directory(dir.path())).empty());
    EXPECT_EQ(NamesIn(dir, ".quillwork-load-").size(), c.running ? 1u : 0u);
  }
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
        ASSERT_TRUE(WriteDictionary(DictionaryPlace::Directory(dir.path()), Smaller(), false).faults.empty());
      }
      const auto before = Snapshot(dir.path());
      stopAfter = stop;
      const DictionaryWriteEnd end = WriteDictionary(DictionaryPlace::Directory(dir.path()), Seeded(), replace, StopAfter);
      EXPECT_EQ(end.faults, std::vector<std::string>{"interrupted: nothing written"});
      EXPECT_EQ(Snapshot(dir.path()), before);
      if (replace) ExpectRecords(ReadBack(dir), Smaller());
    }
  }
}

}  // namespace
}  // namespace qw::testing
