// Left-over super-journals: removed when nothing can need them, kept
// otherwise.
#include "engine/sqlite/super_journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

// Returns "" when the path can't be resolved, so the file must exist before the call. With a null
// buffer realpath allocates the result, which is freed here; freeing null does nothing.
std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

TEST(SuperJournalTest, OnlyOnesThatNoHotJournalNeedsGo) {
  TempDir dir;
  const std::string db = dir.File("A.DAT");
  WriteBytes(db, "database");
  const std::string a = RealPath(db) + "-journal";
  // B.DAT itself is not created, so its directory is resolved and the name appended.
  const std::string b = RealPath(dir.path()) + "/B.DAT-journal";
  WriteBytes(a, std::string(512, '\0'));  // a finished journal: zero header
  // 4 + 508 bytes make 512, the size of the finished journal, so the two differ in content and not
  // in length.
  const std::string hot = std::string("\xd9\xd5\x05\xf9", 4) + std::string(508, 'x');
  // The content is a list of journal paths, with a zero byte after each. The last name has eight
  // characters after "-mj" where the others have nine, and that alone must keep the file.
  const struct {
    const char* name;
    std::string file;
    std::string content;
    std::string bJournal;  // "" for none
    bool removed;
  } cases[] = {
      {"lists this file, no journal hot", "A.DAT-mj0123ABCD9", a + '\0' + b + '\0', "", true},
      {"the other journal finished too", "A.DAT-mj0123ABCD9", a + '\0' + b + '\0',
       std::string(512, '\0'), true},
      {"the other journal is hot", "A.DAT-mj0123ABCD9", a + '\0' + b + '\0', hot, false},
      {"does not list this file", "A.DAT-mj0123ABCD9", b + '\0', "", false},
      {"empty: its files are unknown", "A.DAT-mj0123ABCD9", "", "", false},
      {"not a super-journal name", "A.DAT-mj0123ABCD", a + '\0', "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.file);
    WriteBytes(path, c.content);
    // "" leaves B's journal absent, which is a different case from one with a zero header.
    if (!c.bJournal.empty()) WriteBytes(b, c.bJournal);
    engine::RemoveStaleSuperJournals(db);
    EXPECT_EQ(!Exists(path), c.removed);
    ::unlink(path.c_str());
    ::unlink(b.c_str());
  }
}

TEST(SuperJournalTest, OpeningAFileRemovesOnesThatListIt) {
  TempDir dir;
  const std::string path = dir.File("FILE.DDF");
  ASSERT_EQ(CreateFile(path, FileDdfSpec()), 0);
  const std::string left = dir.File("FILE.DDF-mj00000A9FF");
  // The list holds the resolved path, which is why the file is created first.
  WriteBytes(left, RealPath(path) + "-journal" + '\0');
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, path), 0);
  // Checked while the file is still open, so the removal is the work of opening and not of
  // closing.
  EXPECT_FALSE(Exists(left));
  EXPECT_EQ(CloseFile(block), 0);
}

// In a working directory too deep for SQLite's absolute names, a
// super-journal lists the journals by their own names.
TEST(SuperJournalTest, OnesInADeepWorkingDirectoryGoToo) {
  TempDir dir;
  std::string deep = dir.path();
  // One level is made at a time, 201 characters with its slash. From a 20-character start the
  // lengths are 221, 422 and 623, where the loop stops.
  while (deep.size() < 600) {
    deep += "/" + std::string(200, 's');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const BoundedRun run = RunBounded([&] {
    if (::chdir(deep.c_str()) != 0) return std::string("no chdir");
    std::string out = std::to_string(CreateFile("FILE.DDF", FileDdfSpec()));
    WriteBytes("FILE.DDF-mj00000A9FF", std::string("FILE.DDF-journal") + '\0');
    PositionBlock block = FreshBlock();
    out += " " + std::to_string(OpenFile(block, "FILE.DDF"));
    out += Exists("FILE.DDF-mj00000A9FF") ? " kept" : " removed";
    out += " " + std::to_string(CloseFile(block));
    return out;
  });
  EXPECT_TRUE(run.finished);
  // In order: the status of the create, that of the open, what became of the super-journal, and
  // the status of the close.
  EXPECT_EQ(run.answer, "0 0 removed 0");
}

}  // namespace
}  // namespace qw::testing
