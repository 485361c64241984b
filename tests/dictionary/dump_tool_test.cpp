// quillwork-dump as a script meets it: its command line, the check of all
// three dictionary files and of the key segments, walks over damaged files
// that must end, and files that are never changed by being read.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "dictionary/records.h"
#include "dump_tool.h"
#include "terminal_text.h"
#include "test_files.h"

namespace qw::testing {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Every file in the directory, name to bytes.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.Names()) {
    struct stat info {};
    if (lstat(dir.File(name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) files[name] = ReadBytes(dir.File(name));
  }
  return files;
}

void BuildSeeded(const TempDir& dir) {
  BuildSeededDictionary([&](const char* name) { return dir.File(name); });
}

TEST(DumpTool, HelpGoesToStandardOutputAndAWrongCommandLineToStandardError) {
  const ToolRun help = RunTool("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quillwork-dump PATH\n")) << help.out;
  EXPECT_NE(help.out.find("quillwork-dump --check [--keys] DIR"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ToolRun version = RunTool("--version");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "quillwork-dump " QW_VERSION "\n");
  EXPECT_EQ(version.err, "");
  ExpectUsageErrors(RunTool, "quillwork-dump",
                    {{"", "missing PATH"},
                     {"--check", "missing DIR"},
                     {"--bogus", "unknown option '--bogus'"},
                     {"a b", "unexpected argument 'b'"},
                     {"-", "PATH cannot be - (standard input)"},
                     {"--check a b", "unexpected argument 'b'"},
                     {"--help x", "--help stands alone"},
                     {"-h", "unknown option '-h'"},
                     {"--server", "--server needs a value"},
                     {"--server=", "--server needs a value"},
                     {"--server x", "missing TABLE"},
                     {"--server=x", "missing TABLE"},
                     {"--server x a b", "unexpected argument 'b'"},
                     {"--server x --check d", "unexpected argument 'd'"},
                     {"--server '' --check", "--server needs a value"},
                     {"--server x --server y --check", "--server is given twice"},
                     {"--version x", "--version stands alone"},
                     {"--keys d", "--keys goes with --check"},
                     {"--check --keys", "missing DIR"},
                     {"--check --keys --keys d", "--keys is given twice"},
                     {"--check=yes d", "--check takes no value"},
                     {"--json", "missing DIR"},
                     {"--json a b", "unexpected argument 'b'"},
                     {"--server x --json d", "unexpected argument 'd'"},
                     {"--json --keys d", "--keys goes with --check"},
                     {"--check --json d", "--check and --json do not go together"}},
                    help.out);
}

// Options stand anywhere among the operands, and --server takes its value
// as the next argument or after "=": an unreachable server is the same
// failure either way, never a wrong command line.
TEST(DumpTool, OptionsStandAnywhereAndTheServerIsGivenEitherWay) {
  TempDir dir;
  BuildSeeded(dir);
  for (const std::string& args :
       {"--check --keys " + Quoted(dir.path()), "--keys --check " + Quoted(dir.path()),
        "--check " + Quoted(dir.path()) + " --keys"}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitStatus, 0) << args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << args;
  }
  const std::string conninfo = "'host=/nonexistent/qw password=hunter2secret'";
  for (const std::string& args : {"--server " + conninfo + " --check", "--server=" + conninfo + " --check",
                                  "--check --server=" + conninfo, "--server=" + conninfo + " FILE.DDF"}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitStatus, 1) << args << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("20,RECORD MANAGER INACTIVE: the server: ")) << args << "\n" << run.err;
    EXPECT_EQ(run.err.find("hunter2secret"), std::string::npos) << args << "\n" << run.err;
  }
}

TEST(DumpTool, CheckOfATidyDictionaryPasses) {
  TempDir dir;
  BuildSeeded(dir);
  const auto before = Contents(dir);
  const ToolRun run = RunTool("--check " + Quoted(dir.path()));
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Contents(dir), before);
}

// Three empty files, as a first start or load stopped before its records
// leaves them, are no dictionary.
TEST(DumpTool, CheckOfThreeEmptyFilesFails) {
  TempDir dir;
  BuildDictionary([&](const char* name) { return dir.File(name); }, {}, {}, {});
  const ToolRun run = RunTool("--check " + Quoted(dir.path()));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, dir.File("FILE.DDF") +
                         " holds no definition, not even the dictionary's own (X$File, X$Field, X$Index)\n");
}

// A directory, or a server's socket, whose name holds ESC and BEL (a
// sequence that retitles the terminal): the faults name it with the
// controls escaped, on either stream.
TEST(DumpTool, FaultsShowTheControlCharactersOfANameEscaped) {
  TempDir dir;
  const std::string hostile = "\x1b]0;PWNED\x07";
  const std::string escaped = "\\u001b]0;PWNED\\u0007";
  const std::string empty = dir.File(hostile + "empty"), unseeded = dir.File(hostile + "unseeded");
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(unseeded.c_str(), 0700), 0);
  BuildDictionary([&](const char* name) { return unseeded + "/" + name; }, {}, {}, {});
  const struct {
    const char* name;
    std::string args;
    std::string shown;  // part of what the line shows of the name
  } cases[] = {
      {"--check of three empty files", "--check " + Quoted(unseeded), dir.path() + "/" + escaped + "unseeded/FILE.DDF"},
      {"--json of no files", "--json " + Quoted(empty), dir.path() + "/" + escaped + "empty/"},
      {"--check on a server", "--server " + Quoted("host=/nonexistent/" + hostile) + " --check",
       "/nonexistent/" + escaped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitStatus, 1);
    const std::string said = run.out + run.err;
    EXPECT_EQ(ControlBytesIn(said), "") << said;
    EXPECT_NE(said.find(c.shown), std::string::npos) << said;
  }
}

// The records of definitions whose fields have these sizes, numbered as the
// editor numbers them: file ids 1..n, field ids running over the
// definitions in order, offsets running within each.
struct Records {
  std::vector<std::string> files, fields;
};
Records Definitions(const std::vector<std::vector<int>>& sizes) {
  Records records;
  std::uint16_t field = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto file = static_cast<std::uint16_t>(i + 1);
    records.files.push_back(FileRecord(file, "F" + std::to_string(file)));
    std::uint16_t offset = 0;
    for (int size : sizes[i]) {
      ++field;
      records.fields.push_back(FieldRecord(field, file, "N" + std::to_string(field), 0, offset,
                                           static_cast<std::uint16_t>(size)));
      offset = static_cast<std::uint16_t>(offset + size);
    }
  }
  return records;
}

// The field sizes of the seeded definitions X$File, X$Field and X$Index.
const std::vector<int> kFileSizes = {2, 20, 64, 1}, kFieldSizes = {2, 2, 20, 1, 2, 2, 1, 2},
                       kIndexSizes = {2, 2, 2, 2, 2};

std::vector<std::string> With(std::vector<std::string> records, const std::string& more) {
  records.push_back(more);
  return records;
}

std::vector<std::string> Replaced(std::vector<std::string> records, std::size_t at, const std::string& by) {
  records.at(at) = by;
  return records;
}

// Segments that did not follow a removal or a renumbering (as another tool
// or an older version leaves them: the editor keeps INDEX.DDF in step) are
// found by --keys, in a section of its own, and only there; so are keys of
// a shape the editor refuses. Each case is
// FILE.DDF and FIELD.DDF after the change, over the seed's INDEX.DDF, whose
// segments run (1,1) (1,2) (2,5) (2,6) (2,7) (2,6) (2,7) (3,13) (3,14).
TEST(DumpTool, CheckKeysFindsSegmentsThatNameAMissingFileOrAnotherFilesField) {
  const Records removed = Definitions({kFileSizes, kIndexSizes});
  const Records grown = Definitions({{2, 2, 20, 64, 1}, kFieldSizes, kIndexSizes});
  const std::vector<std::string> seedIndex = SeedRecords(kIndexDdf);
  const struct {
    const char* name;
    std::vector<std::string> files, fields, segments;
    std::string check;  // plain --check: its output, and its status
    int checkStatus;
    std::string keys;   // --check --keys
    int keysStatus;
  } cases[] = {
      {"the seeded dictionary", SeedRecords(kFileDdf), SeedRecords(kFieldDdf), seedIndex, "", 0, "", 0},
      {"X$Field removed: X$Index is file 2 now, its segments name file 3",
       removed.files, removed.fields, seedIndex, "", 0,
       "stale key segments:\n"
       "INDEX.DDF segment 8: file 3 does not exist\n"
       "INDEX.DDF segment 9: file 3 does not exist\n",
       3},
      {"a field added at the top of X$File moves the later fields up by one",
       grown.files, grown.fields, seedIndex, "", 0,
       "stale key segments:\n"
       "INDEX.DDF segment 3: field 5 belongs to file 1, not file 2\n"
       "INDEX.DDF segment 8: field 13 belongs to file 2, not file 3\n",
       3},
      {"a segment on a missing field, counted in key-0 order", SeedRecords(kFileDdf), SeedRecords(kFieldDdf),
       With(seedIndex, IndexRecord({1, 18})), "", 0,
       "stale key segments:\n"
       "INDEX.DDF segment 3: field 18 does not exist\n",
       3},
      {"a gap in the field ids as well", {FileRecord(1, "A"), FileRecord(2, "B")},
       {FieldRecord(1, 1, "a", 0, 0, 2), FieldRecord(3, 2, "b", 0, 0, 2)}, {IndexRecord({1, 1}), IndexRecord({2, 2})},
       "field ids: expected 2, found 3\n", 1,
       "field ids: expected 2, found 3\n"
       "\n"
       "stale key segments:\n"
       "INDEX.DDF segment 2: field 2 does not exist\n",
       1},
      // Keys of a shape U refuses, among the segments that are not stale.
      {"X$Field's key 3 with parts 0 and 2", SeedRecords(kFileDdf), SeedRecords(kFieldDdf),
       Replaced(seedIndex, 6, IndexRecord({2, 7, 3, 2, 34})), "", 0,
       "misshapen keys:\n"
       "INDEX.DDF segment 7: file 2 key 3 part 2: the key's parts do not run 0, 1, 2 ...\n",
       3},
      {"X$Field's key 2 without part 0", SeedRecords(kFileDdf), SeedRecords(kFieldDdf),
       Replaced(seedIndex, 4, IndexRecord({2, 7, 2, 1, 35})), "", 0,
       "misshapen keys:\n"
       "INDEX.DDF segment 5: file 2 key 2 part 1: the key's parts do not run 0, 1, 2 ...\n",
       3},
      {"two segments of X$Field's key 3 part 1", SeedRecords(kFileDdf), SeedRecords(kFieldDdf),
       With(seedIndex, IndexRecord({2, 8, 3, 1, 4})), "", 0,
       "misshapen keys:\n"
       "INDEX.DDF segment 8: file 2 key 3 part 1 already that of segment 7\n",
       3},
      {"a stale segment is none of its file's keys", SeedRecords(kFileDdf), SeedRecords(kFieldDdf),
       With(seedIndex, IndexRecord({1, 5, 0, 0, 4})), "", 0,
       "stale key segments:\n"
       "INDEX.DDF segment 3: field 5 belongs to file 2, not file 1\n",
       3},
      {"stale segments and a misshapen key", removed.files, removed.fields,
       Replaced(seedIndex, 1, IndexRecord({1, 2, 0, 0, 34})), "", 0,
       "stale key segments:\n"
       "INDEX.DDF segment 8: file 3 does not exist\n"
       "INDEX.DDF segment 9: file 3 does not exist\n"
       "\n"
       "misshapen keys:\n"
       "INDEX.DDF segment 2: file 1 key 0 part 0 already that of segment 1\n",
       3},
      {"a misshapen key and a fault", {FileRecord(1, "A"), FileRecord(2, "B")},
       {FieldRecord(1, 1, "a", 0, 0, 2), FieldRecord(3, 2, "b", 0, 0, 2)}, {IndexRecord({1, 1, 0, 1, 0})},
       "field ids: expected 2, found 3\n", 1,
       "field ids: expected 2, found 3\n"
       "\n"
       "misshapen keys:\n"
       "INDEX.DDF segment 1: file 1 key 0 part 1: the key's parts do not run 0, 1, 2 ...\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildDictionary([&](const char* name) { return dir.File(name); }, c.files, c.fields, c.segments);
    const ToolRun check = RunTool("--check " + Quoted(dir.path()));
    EXPECT_EQ(check.exitStatus, c.checkStatus) << check.err;
    EXPECT_EQ(check.out, c.check);
    const ToolRun keys = RunTool("--check --keys " + Quoted(dir.path()));
    EXPECT_EQ(keys.exitStatus, c.keysStatus) << keys.err;
    EXPECT_EQ(keys.out, c.keys);
  }
}

// Each of the three files is opened and looked at; one that quillwork would
// refuse fails the check, and nothing is changed.
TEST(DumpTool, CheckFindsEveryFileThatIsNotTheDictionarysOwn) {
  const struct {
    const char* name;
    const char* file;
    std::function<void(const TempDir&)> spoil;
    std::string fault;
  } cases[] = {
      {"text INDEX.DDF", "INDEX.DDF", [](const TempDir& d) { WriteBytes(d.File("INDEX.DDF"), "hello\n"); },
       "INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"empty INDEX.DDF", "INDEX.DDF", [](const TempDir& d) { WriteBytes(d.File("INDEX.DDF"), ""); },
       "INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"directory INDEX.DDF", "INDEX.DDF", [](const TempDir& d) { ::mkdir(d.File("INDEX.DDF").c_str(), 0700); },
       "INDEX.DDF: cannot open: 30,NOT A RECORD FILE"},
      {"missing INDEX.DDF", "INDEX.DDF", [](const TempDir&) {}, "INDEX.DDF: cannot open: 12,FILE NOT FOUND"},
      {"INDEX.DDF of record length 5", "INDEX.DDF",
       [](const TempDir& d) {
         ASSERT_EQ(CreateFile(d.File("INDEX.DDF"), Spec(5, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}})), 0);
       },
       "INDEX.DDF: not laid out as INDEX.DDF is created"},
      {"FILE.DDF laid out as INDEX.DDF", "FILE.DDF",
       [](const TempDir& d) { ASSERT_EQ(CreateFile(d.File("FILE.DDF"), IndexDdfSpec()), 0); },
       "FILE.DDF: not laid out as FILE.DDF is created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildSeeded(dir);
    ::unlink(dir.File(c.file).c_str());
    c.spoil(dir);
    const auto before = Contents(dir);
    const ToolRun run = RunTool("--check " + Quoted(dir.path()));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(c.fault), std::string::npos) << run.out;
    EXPECT_EQ(Contents(dir), before);
  }
}

// Changes a record's key column behind the engine's back, so the index no
// longer agrees with the record bytes: a walk by the index would go round
// in a circle.
void MisplaceKey(const std::string& path, int id, int key) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql = "UPDATE rec SET k0 = x'" + std::string(key < 16 ? "000" : "00") +
                          (std::stringstream() << std::hex << key).str() + "' WHERE id = " + std::to_string(id);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A walk over a damaged file stops with a fault instead of printing records
// for ever or growing without bound; each record comes out once at most.
TEST(DumpTool, AWalkOverAFileWhoseKeysDisagreeWithItsRecordsEnds) {
  TempDir dir;
  BuildSeeded(dir);
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir.File("FILE.DDF")), 0);
  ASSERT_EQ(Insert(block, Le16(3) + Padded("X$Index", 20) + Padded("index.ddf", 64) + '\x10' + "reserved__"), 0);
  ASSERT_EQ(CloseFile(block), 0);
  // Record 1 indexed as if its id were 5: 2, 3, then 1, whose successor
  // is 2 again.
  MisplaceKey(dir.File("FILE.DDF"), 1, 5);
  const auto before = Contents(dir);

  const ToolRun dump = RunTool(Quoted(dir.File("FILE.DDF")));
  EXPECT_EQ(dump.exitStatus, 1) << dump.err;
  EXPECT_LE(std::count(dump.out.begin(), dump.out.end(), '\n'), 3 + 3) << "layout lines and three records at most";
  EXPECT_NE(dump.err, "");
  EXPECT_LT(dump.seconds, 10);

  const ToolRun check = RunTool("--check " + Quoted(dir.path()));
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_NE(check.out.find("FILE.DDF"), std::string::npos) << check.out;
  EXPECT_LT(check.seconds, 10);
  EXPECT_EQ(Contents(dir), before);
}

// A key column changed and the record left as it was (by anyone who may
// write the file): --check fails on one line naming the file, for each key.
TEST(DumpTool, CheckNamesAFileWhoseKeyColumnDisagreesWithARecord) {
  const struct {
    const char* column;  // each key of FIELD.DDF
    const char* row;     // which record's (the seeded file holds two)
  } cases[] = {
      {"k0", "(SELECT min(id) FROM rec)"},
      {"k1", "(SELECT max(id) FROM rec)"},
      {"k2", "(SELECT min(id) FROM rec)"},
      {"k3", "(SELECT max(id) FROM rec)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    TempDir dir;
    BuildSeeded(dir);
    const std::string path = dir.File("FIELD.DDF");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string column = c.column;
    const std::string sql =
        "UPDATE rec SET " + column + " = " + column + " || x'00' WHERE id = " + c.row;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const int changed = sqlite3_changes(db);
    sqlite3_close(db);
    ASSERT_EQ(changed, 1);
    const auto before = Contents(dir);
    const ToolRun run = RunTool("--check " + Quoted(dir.path()));
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with(path + ": ")) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(Contents(dir), before);
  }
}

// A write that a killed program left unfinished (a hot journal beside the
// file) is reported, not finished: the file and the journal stay as they
// are until quillwork itself opens the directory.
TEST(DumpTool, AnUnfinishedWriteIsReportedAndLeftAlone) {
  TempDir dir;
  BuildSeeded(dir);
  const std::string path = dir.File("FIELD.DDF");
  PositionBlock block = FreshBlock();
  const std::string journal = JournalOfCommit(path, [&] {
    ASSERT_EQ(OpenFile(block, path), 0);
    ASSERT_EQ(Get(kOpGetEqual, block, 0, Le16(2)).status, 0);
    ASSERT_EQ(Update(block, FieldRecord(2, 2, "Changed", 1, 0, 2)), 0);
    ASSERT_EQ(CloseFile(block), 0);
  });
  ASSERT_FALSE(journal.empty());
  // The write reached the file, its journal is still there: as if the
  // writer was killed before it could say it was done.
  WriteBytes(path + "-journal", journal);
  const auto held = Contents(dir);
  const std::string message = " has an unfinished write: start quillwork in its directory to recover it";

  const ToolRun dump = RunTool(Quoted(path));
  EXPECT_EQ(dump.exitStatus, 1);
  EXPECT_EQ(dump.err, path + message + "\n");
  const ToolRun check = RunTool("--check " + Quoted(dir.path()));
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_NE(check.out.find(path + message), std::string::npos) << check.out;
  EXPECT_EQ(Contents(dir), held) << "neither the file nor its journal changed";

  // One open through the engine finishes the undo; the check holds again.
  block = FreshBlock();
  ASSERT_EQ(OpenFile(block, path), 0);
  ASSERT_EQ(CloseFile(block), 0);
  EXPECT_EQ(RunTool("--check " + Quoted(dir.path())).exitStatus, 0);
  const ToolRun after = RunTool(Quoted(path));
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_EQ(after.out.find(Hex(FieldRecord(2, 2, "Changed", 1, 0, 2))), std::string::npos) << "rolled back";
}

// A FIFO where a file or its journal should be is refused at once, never
// waited on.
TEST(DumpTool, AFifoIsRefusedWithoutWaiting) {
  const struct {
    const char* name;
    std::string fifo;  // what becomes a FIFO
  } cases[] = {
      {"INDEX.DDF a FIFO", "INDEX.DDF"},
      {"FIELD.DDF's journal a FIFO", "FIELD.DDF-journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir spoilt;
    BuildSeeded(spoilt);
    ::unlink(spoilt.File(c.fifo).c_str());
    ASSERT_EQ(::mkfifo(spoilt.File(c.fifo).c_str(), 0600), 0);
    const ToolRun check = RunTool("--check " + Quoted(spoilt.path()));
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_NE(check.out.find(spoilt.File(c.fifo) + ": cannot open: 30,NOT A RECORD FILE"), std::string::npos)
        << check.out;
    EXPECT_LT(check.seconds, 10);
    const std::string file = c.fifo.substr(0, c.fifo.find('-'));
    const ToolRun dump = RunTool(Quoted(spoilt.File(file)));
    EXPECT_EQ(dump.exitStatus, 1);
    EXPECT_EQ(dump.err, (file == c.fifo ? "" : spoilt.File(c.fifo) + ": ") + "30,NOT A RECORD FILE\n");
    EXPECT_LT(dump.seconds, 10);
  }
}

}  // namespace
}  // namespace qw::testing
