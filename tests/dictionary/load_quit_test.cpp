// quillwork-load sent a quit, or killed, at moments drawn at random while it
// writes a large dictionary: the directory holds the whole dictionary or
// none, never a part.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "dump_tool.h"
#include "load_runs.h"
#include "test_files.h"

namespace qw::testing {
namespace {

TEST(LoadQuit, AQuitDuringTheWriteLeavesTheWholeDictionaryOrNone) {
  TempDir texts;
  WriteBytes(texts.File("large.json"), LargeText());
  const std::string loadedText = ReadBytes(texts.File("large.json"));
  std::mt19937 draw(std::random_device{}());
  int quitMidWay = 0;
  for (int run = 0; run < 12; ++run) {
    const bool replace = run % 2 == 1;
    const int signal = run % 3 == 0 ? SIGINT : run % 3 == 1 ? SIGTERM : SIGHUP;
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(draw));
    SCOPED_TRACE((replace ? "replacing, signal " : "creating, signal ") + std::to_string(signal) + " after " +
                 std::to_string(delay.count()) + " ms");
    TempDir dir;
    if (replace) StoreDictionary([&](const char* name) { return dir.File(name); }, SeedDictionaryRecords());
    const auto before = Snapshot(dir.path());
    std::vector<std::string> args = {dir.path(), texts.File("large.json")};
    if (replace) args.insert(args.begin(), "--replace");
    const int status = LoadQuitAfter(args, signal, delay);
    if (status == 0) {
      EXPECT_EQ(RunTool("--json '" + dir.path() + "'").out, loadedText);
    } else {
      EXPECT_EQ(status, 128 + signal);
      EXPECT_EQ(Snapshot(dir.path()), before);
      ++quitMidWay;
    }
  }
  std::printf("%d of 12 loads were quit before they were done\n", quitMidWay);
}

// Which of the dictionary's names `dir` holds, and whether a load's work
// directory is there.
struct Left {
  int files = 0;
  bool fileDdf = false;
  bool workDirectory = false;
};

Left WhatIsIn(const std::string& dir) {
  Left left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "FILE.DDF" || name == "FIELD.DDF" || name == "INDEX.DDF") ++left.files;
    left.fileDdf = left.fileDdf || name == "FILE.DDF";
    left.workDirectory = left.workDirectory || name.starts_with(".quillwork-load-");
  }
  return left;
}

// Killed anywhere, a first load leaves the whole dictionary or none of it
// (its work directory aside), and the next load finishes the job. Only in
// the instant between the names the files take may FIELD.DDF and INDEX.DDF
// be there without FILE.DDF, their work directory beside them; the next
// load takes them away first.
TEST(LoadQuit, AFirstLoadKilledAnywhereLeavesTheWholeDictionaryOrNone) {
  TempDir texts;
  WriteBytes(texts.File("large.json"), LargeText());
  const std::string loadedText = ReadBytes(texts.File("large.json"));
  std::mt19937 draw(std::random_device{}());
  int killedMidWay = 0;
  for (int run = 0; run < 12; ++run) {
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(draw));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
    TempDir dir;
    const int status = LoadQuitAfter({dir.path(), texts.File("large.json")}, SIGKILL, delay);
    const Left left = WhatIsIn(dir.path());
    bool whole = status == 0;
    if (status != 0) {
      EXPECT_EQ(status, 128 + SIGKILL);
      ++killedMidWay;
      whole = left.files == 3;
      if (left.files != 0 && !whole) {
        EXPECT_FALSE(left.fileDdf);
        EXPECT_TRUE(left.workDirectory);
      }
    }
    if (whole) {
      EXPECT_EQ(RunTool("--json '" + dir.path() + "'").out, loadedText);
      EXPECT_EQ(RunTool("--check '" + dir.path() + "'").exitStatus, 0);
    } else {
      EXPECT_NE(RunTool("--check '" + dir.path() + "'").exitStatus, 0);
    }

    const ToolRun again = RunLoad("'" + dir.path() + "' '" + texts.File("large.json") + "'");
    if (whole) {
      EXPECT_EQ(again.exitStatus, 1);
      EXPECT_EQ(again.err, dir.path() + " holds a dictionary already: --replace replaces it\n");
    } else {
      EXPECT_EQ(again.exitStatus, 0) << again.err;
    }
    EXPECT_EQ(RunTool("--json '" + dir.path() + "'").out, loadedText);
    EXPECT_FALSE(WhatIsIn(dir.path()).workDirectory);
  }
  std::printf("%d of 12 first loads were killed before they were done\n", killedMidWay);
}

}  // namespace
}  // namespace qw::testing
