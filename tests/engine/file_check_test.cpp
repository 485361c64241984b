// Files that are not whole record files answer 30 and are left byte for
// byte as they were; Create never replaces anything.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

// Each test gets its own directory, so a test can compare the complete list of names in it with
// what its calls should have left.
class FileCheckTest : public ::testing::Test {
 protected:
  // A record file of many pages: FIELD.DDF with 600 records.
  std::string MadeFile() {
    const std::string path = dir_.File("made.ddf");
    EXPECT_EQ(CreateFile(path, FieldDdfSpec()), 0);
    PositionBlock block = FreshBlock();
    EXPECT_EQ(OpenFile(block, path), 0);
    EXPECT_EQ(Transaction(kOpBeginTransaction), 0);
    // Ten records share most values of the second field (10 to 19 all give 1), which puts
    // duplicates on its key, while the names F1 to F600 keep the pair of both unique.
    for (int i = 1; i <= 600; ++i) {
      EXPECT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(i),
                                          static_cast<std::uint16_t>(i / 10),
                                          "F" + std::to_string(i))), 0);
    }
    EXPECT_EQ(Transaction(kOpEndTransaction), 0);
    EXPECT_EQ(CloseFile(block), 0);
    // The bytes are read after End and Close, so they hold all 600 records and the tests can cut
    // and patch them as a plain string.
    return ReadBytes(path);
  }

  // A valid database that even has a table named rec, so neither the SQLite header nor that table
  // name is enough to pass for a record file.
  static std::string ForeignDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE rec(id INTEGER PRIMARY KEY, data BLOB);"
                 "INSERT INTO rec(data) VALUES(x'0102');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ReadBytes(path);
  }

  TempDir dir_;
};

// Works on its own copy, so one good image serves all cases. The text replaces as many bytes as it
// has, which keeps the file size and all later offsets as long as it ends within the file.
std::string Overwritten(std::string bytes, std::size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

TEST_F(FileCheckTest, NotARecordFileAndLeftAsItWas) {
  const std::string made = MadeFile();
  ASSERT_GT(made.size(), 8u * 4096) << "a file of several pages";
  const std::size_t page = 4096;
  // SQLite stores each CREATE statement as plain text in the file, so a search finds where to
  // damage it.
  const std::size_t schemaText = made.find("CREATE TABLE rec");
  ASSERT_NE(schemaText, std::string::npos);
  const std::size_t lastPage = made.size() - page;

  // Offsets 18, 60 and 68 are fields of the SQLite file header. The version bytes need their
  // explicit length 4, since a plain literal would end at its first zero. Half the file is rounded
  // down to a page boundary: 9 pages are 36864 bytes, half is 18432, and 18432 / 4096 * 4096
  // leaves 16384, or 4 pages. The damaged b-tree header keeps 0D, a valid page type, so only the
  // fields after it are wrong.
  const struct {
    const char* name;
    // A function, so the bytes are made when the case runs; the foreign database is not created
    // before its turn.
    std::function<std::string()> bytes;
  } cases[] = {
      {"empty file", [] { return std::string(); }},
      {"text file", [] { return std::string("FILE.DDF is not here\r\n"); }},
      {"blanks", [] { return std::string(8192, ' '); }},
      {"foreign SQLite database", [&] { return ForeignDatabase(dir_.File("foreign.db")); }},
      {"header only", [&] { return made.substr(0, 100); }},
      {"first page only", [&] { return made.substr(0, page); }},
      {"half the file", [&] { return made.substr(0, made.size() / 2 / page * page); }},
      {"last page missing", [&] { return made.substr(0, lastPage); }},
      {"last byte missing", [&] { return made.substr(0, made.size() - 1); }},
      {"a byte too many", [&] { return made + "x"; }},
      {"another application id", [&] { return Overwritten(made, 68, "ABCD"); }},
      {"another format version", [&] { return Overwritten(made, 60, std::string("\0\0\0\3", 4)); }},
      {"marked for a write-ahead log", [&] { return Overwritten(made, 18, "\2\2"); }},
      {"schema text changed", [&] { return Overwritten(made, schemaText, "CREATE TABLE rex"); }},
      {"second page zeroed", [&] { return Overwritten(made, page, std::string(page, '\0')); }},
      {"last page garbage", [&] { return Overwritten(made, lastPage, std::string(page, '\x5A')); }},
      {"b-tree page header damaged", [&] { return Overwritten(made, 3 * page, "\x0D\xFF\xFF\xFF"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("case.ddf");
    const std::string bytes = c.bytes();
    WriteBytes(path, bytes);
    // One block serves both opens and the Get: a refused open must leave it closed, which the 3
    // shows.
    PositionBlock block = FreshBlock();
    EXPECT_EQ(OpenFile(block, path), 30);
    EXPECT_EQ(OpenFile(block, path, -2), 30);
    EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 3) << "nothing was opened";
    EXPECT_EQ(ReadBytes(path), bytes) << "the file is unchanged";
    EXPECT_FALSE(Exists(path + "-journal")) << "no journal was made";
    ::unlink(path.c_str());
  }
}

// The counterpart of the damaged cases: the same bytes, written the same way and without the
// journal beside them, do open, so the 30s come from the damage and not from the copying.
TEST_F(FileCheckTest, AWholeCopyOpens) {
  const std::string made = MadeFile();
  const std::string path = dir_.File("copy.ddf");
  WriteBytes(path, made);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, path), 0);
  EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 0);
  EXPECT_EQ(CloseFile(block), 0);
  EXPECT_EQ(Walk(path).size(), 600u);
}

TEST_F(FileCheckTest, CreateNeverReplacesAnything) {
  const std::string made = MadeFile();
  // The empty file matters because SQLite itself would accept one as a new database.
  const struct {
    const char* name;
    std::string bytes;
  } existing[] = {{"record file", made}, {"text file", "keep me\n"}, {"empty file", ""}};
  for (const auto& e : existing) {
    SCOPED_TRACE(e.name);
    const std::string path = dir_.File("FILE.DDF");
    WriteBytes(path, e.bytes);
    EXPECT_EQ(CreateFile(path, FileDdfSpec()), 25);
    EXPECT_EQ(ReadBytes(path), e.bytes);
    ::unlink(path.c_str());
  }
  // A dangling symbolic link is a name in use too.
  ASSERT_EQ(::symlink("nowhere", dir_.File("LINK.DDF").c_str()), 0);
  // The link's target does not exist, so a check that follows links would find the name free, and
  // creating through it would make the target.
  EXPECT_EQ(CreateFile(dir_.File("LINK.DDF"), FileDdfSpec()), 25);
  EXPECT_FALSE(Exists(dir_.File("nowhere")));
  // Nothing is left behind by the refusals (made.ddf keeps its journal).
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{"LINK.DDF", "made.ddf", "made.ddf-journal"}));
}

TEST_F(FileCheckTest, CreateLeavesOnlyTheFileAndARefusedSpecNothing) {
  // The page size 1000 is not a multiple of 512. The list of names below then shows that the
  // refusal left no BAD.DDF and the good Create no journal or temporary file.
  EXPECT_EQ(CreateFile(dir_.File("BAD.DDF"), Spec(10, 1000, {{{1, 2, 256, 14}}})), 24);
  EXPECT_EQ(CreateFile(dir_.File("FILE.DDF"), FileDdfSpec()), 0);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"FILE.DDF"});
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("FILE.DDF").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FileCheckTest, AFileThatCannotBeWrittenAnswersAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::string path = dir_.File("FILE.DDF");
  ASSERT_EQ(CreateFile(path, FileDdfSpec()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  PositionBlock block = FreshBlock();
  // A file without write permission still opens in the normal mode; it is the write that is
  // refused. The Get answers 9 because the file has no records, and the 97 bytes are the right
  // record length, so 46 can only come from the permissions.
  ASSERT_EQ(OpenFile(block, path), 0);
  EXPECT_EQ(Get(kOpGetLast, block, 0, "  ").status, 9);
  EXPECT_EQ(Insert(block, std::string(97, 'x')), 46);
  EXPECT_EQ(CloseFile(block), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0000), 0);
  EXPECT_EQ(OpenFile(block, path), 46);
  // Creating a name needs write permission on the directory. The mode is put back at the end
  // because without it the files inside could not be removed either.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  EXPECT_EQ(CreateFile(dir_.File("NEW.DDF"), FileDdfSpec()), 46);
  ::chmod(dir_.path().c_str(), 0755);
}

// SQLite names a file by its absolute path, of at most about 512 bytes. In
// a working directory deeper than that the files are still there: made,
// opened, written in one transaction over two of them (a super-journal),
// recovered from a killed write, and found by a read-only open, never
// missing. A file reached from outside such a directory answers 11.
TEST(DeepDirectoryTest, FilesOfADeepWorkingDirectoryAreFound) {
  TempDir dir;
  std::string deep = dir.path();
  // Each round adds 201 characters in a directory of its own, because a single name may not be
  // that long in total: a path of 20 grows to 221, 422 and then 623.
  while (deep.size() < 600) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  // The steps collect their statuses in one string instead of asserting, so a mismatch shows the
  // whole sequence and not just the first wrong call.
  const BoundedRun run = RunBounded([&] {
    if (::chdir(deep.c_str()) != 0) return std::string("no chdir");
    std::string out;
    // Each call in turn, its status after the label.
    auto note = [&](const std::string& label, int status) {
      out += " " + label + " " + std::to_string(status);
    };
    note("create", CreateFile("FIELD.DDF", FieldDdfSpec()));
    note("create", CreateFile("FILE.DDF", FileDdfSpec()));
    PositionBlock fields = FreshBlock();
    PositionBlock files = FreshBlock();
    note("open", OpenFile(fields, "FIELD.DDF"));
    note("open", OpenFile(files, "FILE.DDF"));
    note("begin", Transaction(kOpBeginTransaction));
    note("insert", Insert(fields, FieldRecord(1, 1, "F1")));
    note("insert", Insert(files, FileRecord(1, "ONE")));
    note("end", Transaction(kOpEndTransaction));
    note("close", CloseFile(fields));
    note("close", CloseFile(files));

    const std::string before = ReadBytes("FIELD.DDF");
    // The insert of F2 is committed here. Putting its journal back beside the file makes it look
    // like a write killed before its end, so the next open must roll F2 back to the exact bytes in
    // `before`; that is why the final count is 1 and not 2.
    const std::string journal = JournalOfCommit("FIELD.DDF", [&] {
      OpenFile(fields, "FIELD.DDF");
      Insert(fields, FieldRecord(2, 1, "F2"));
      CloseFile(fields);
    });
    WriteBytes("FIELD.DDF-journal", journal);
    note("recover", OpenFile(fields, "FIELD.DDF"));
    out += ReadBytes("FIELD.DDF") == before ? " undone" : " kept";
    note("close", CloseFile(fields));
    note("read-only", OpenFile(files, "FILE.DDF", -2));
    note("close", CloseFile(files));
    out += " records " + std::to_string(Walk("FIELD.DDF").size()) + " " +
           std::to_string(Walk("FILE.DDF").size());
    // SQLite puts -mj in the names of its super-journals. One left over from the transaction on
    // both files would be added to the answer and fail the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.find("-mj") != std::string::npos) out += "; left " + name;
    }
    return out;
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.answer,
            " create 0 create 0 open 0 open 0 begin 0 insert 0 insert 0 end 0 close 0 close 0"
            " recover 0 undone close 0 read-only 0 close 0 records 1 1");

  // From here the path is over 600 characters. A missing file must still answer 12 and not 11, so
  // the two causes stay apart, and a Create that answers 11 must leave no file.
  PositionBlock block = FreshBlock();
  EXPECT_EQ(OpenFile(block, deep + "/FIELD.DDF", -2), 11);
  EXPECT_EQ(OpenFile(block, deep + "/FIELD.DDF"), 11);
  EXPECT_EQ(OpenFile(block, deep + "/NONE.DDF"), 12);
  EXPECT_EQ(CreateFile(deep + "/NEW.DDF", FieldDdfSpec()), 11);
  EXPECT_FALSE(Exists(deep + "/NEW.DDF"));
}

}  // namespace
}  // namespace qw::testing
