// Damaged files and hostile surroundings: a damaged index, a key column that
// is not the record's key, zeroed bytes, hot journals of another file or
// another age, FIFOs, devices and directories where files belong. Each is
// refused (or, found while reading, stops the read with 2) within a bounded
// time and memory, and leaves every file in the directory as it was.
//
// Every case runs in a child process killed after a while: a case that
// hangs fails instead of hanging the suite.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "engine/sqlite/engine.h"
#include "test_files.h"

namespace qw::testing {
namespace {

constexpr std::size_t kPage = 4096;
// A case may use this much more memory than the test itself.
constexpr long kMemoryBoundKiB = 256 * 1024;

// Page 1 of a file counts from 1; the byte offset of page `n`.
std::size_t PageAt(std::uint32_t n) { return (n - 1) * kPage; }

// The root page of table or index `name`, read directly from a copy.
std::uint32_t RootPage(const TempDir& dir, const std::string& bytes, const std::string& name) {
  const std::string copy = dir.File("root-page.copy");
  WriteBytes(copy, bytes);
  sqlite3* db = nullptr;
  std::uint32_t page = 0;
  sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &statement,
                     nullptr);
  sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(statement) == SQLITE_ROW) {
    page = static_cast<std::uint32_t>(sqlite3_column_int(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  ::unlink(copy.c_str());
  return page;
}

// The offset of the last byte of cell `cell` of the leaf page `page`: in an
// index of small ids, the id of the row the entry points to.
std::size_t LastByteOfCell(const std::string& bytes, std::uint32_t page, int cell) {
  const std::size_t base = PageAt(page);
  const std::size_t pointer = base + 8 + 2 * static_cast<std::size_t>(cell);
  const std::size_t at = base + ((static_cast<unsigned char>(bytes[pointer]) << 8) |
                                 static_cast<unsigned char>(bytes[pointer + 1]));
  // A payload of fewer than 128 bytes: a one-byte length.
  return at + 1 + static_cast<unsigned char>(bytes[at]) - 1;
}

class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedDictionary(dir_);
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Runs `body` bounded, and checks that it ended in time and memory.
  std::string Bounded(const std::function<std::string()>& body) {
    const BoundedRun run = RunBounded(body);
    EXPECT_TRUE(run.finished) << "the case hung or crashed";
    EXPECT_LT(run.peakKiB, PeakKiB() + kMemoryBoundKiB) << "the case ran away with memory";
    return run.answer;
  }

  TempDir dir_;
};

TEST_F(DamagedFileTest, ADamagedFileIsRefusedUntouched) {
  const struct {
    const char* name;
    const char* file;
    std::function<void(std::string& bytes)> damage;
  } cases[] = {
      {"flipped index bit: a row missing from key 3's index", "FIELD.DDF",
       [&](std::string& bytes) {
         const std::size_t at = LastByteOfCell(bytes, RootPage(dir_, bytes, "rec_k3"), 4);
         bytes[at] = static_cast<char>(bytes[at] ^ 1);
       }},
      {"three zeroed bytes in a record", "FILE.DDF",
       [&](std::string& bytes) {
         const std::size_t page = PageAt(RootPage(dir_, bytes, "rec"));
         const std::size_t name = bytes.find(Padded("X$Field", 20), page);
         ASSERT_LT(name, page + kPage);
         bytes.replace(name - 2, 3, std::string(3, '\0'));
       }},
      // Found by the fuzz: SQLite refuses the schema as it attaches the file.
      {"an unknown schema format in the header", "INDEX.DDF",
       [&](std::string& bytes) { bytes[47] = static_cast<char>(bytes[47] ^ 1); }},
      {"random bytes over an index page", "INDEX.DDF",
       [&](std::string& bytes) {
         const std::size_t page = PageAt(RootPage(dir_, bytes, "rec_k1"));
         bytes.replace(page + kPage - 64, 16, std::string(16, '\xA5'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.file);
    const std::string good = ReadBytes(path);
    std::string bytes = good;
    c.damage(bytes);
    ASSERT_NE(bytes, good);
    WriteBytes(path, bytes);
    const auto before = Snapshot(dir_.path());
    EXPECT_EQ(Bounded([&] { return OpenAndWalk(path, 0); }), "open 30");
    EXPECT_EQ(Bounded([&] { return OpenAndWalk(path, -2); }), "open 30");
    EXPECT_TRUE(Snapshot(dir_.path()) == before);
    WriteBytes(path, good);
  }
}

TEST_F(DamagedFileTest, AKeyColumnThatIsNotTheRecordsKeyIsRefused) {
  // Record 3's key 0 column says 9: the walk from 8 went back to 3 and
  // round for ever.
  ASSERT_EQ(ExecDirect(Path("FIELD.DDF"), "UPDATE rec SET k0 = x'0009' WHERE id = 3"), SQLITE_OK);
  const auto before = Snapshot(dir_.path());
  EXPECT_EQ(Bounded([&] { return OpenAndWalk(Path("FIELD.DDF"), 0); }), "open 30");
  EXPECT_EQ(Bounded([&] { return OpenAndWalk(Path("FIELD.DDF"), -2); }), "open 30");
  EXPECT_TRUE(Snapshot(dir_.path()) == before);
}

// Damage that comes after the open (or in a file too large for the whole
// check) is found by the reads: the walk of the damaged key stops with 2,
// never revisiting a record.
TEST_F(DamagedFileTest, DamageFoundWhileReadingStopsTheWalk) {
  const std::string path = Path("FIELD.DDF");
  const struct {
    const char* name;
    int key;
    std::function<void()> damage;
  } cases[] = {
      {"a unique key's column raised past later records", 0,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k0 = x'0009' WHERE id = 3"), SQLITE_OK); }},
      {"a unique key's column lowered under earlier ones", 0,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k0 = x'0001' WHERE id = 9"), SQLITE_OK); }},
      {"a duplicate key's column moved to another value", 1,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k1 = x'0001' WHERE id = 12"), SQLITE_OK); }},
      // A key column changed and the record left as it was: found by the
      // walk of any key, not only of the changed one.
      {"key 1's column lengthened, key 0 walked", 0,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k1 = k1 || x'00' WHERE id = 5"), SQLITE_OK); }},
      {"key 2's column lengthened, key 0 walked", 0,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k2 = k2 || x'00' WHERE id = 1"), SQLITE_OK); }},
      {"key 3's column lengthened, key 1 walked", 1,
       [&] { ASSERT_EQ(ExecDirect(path, "UPDATE rec SET k3 = k3 || x'00' WHERE id = 17"), SQLITE_OK); }},
      {"flipped index bit: key 3's entry leads to another row", 3,
       [&] {
         std::string bytes = ReadBytes(path);
         const std::size_t at = LastByteOfCell(bytes, RootPage(dir_, bytes, "rec_k3"), 4);
         bytes[at] = static_cast<char>(bytes[at] ^ 1);
         BumpChangeCounter(bytes);
         WriteBytes(path, bytes);
       }},
  };
  const std::string good = ReadBytes(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, good);
    const std::string outcome = Bounded([&] {
      // The walk goes through an open that predates the damage.
      PositionBlock block = FreshBlock();
      if (OpenFile(block, path) != 0) return std::string("not opened");
      c.damage();
      const std::string damaged = ReadBytes(path);
      std::set<std::string> seen;
      std::string key(24, '\0');
      std::int16_t op = kOpGetGreaterOrEqual;
      std::string out;
      for (;;) {
        const GetResult r = Get(op, block, static_cast<std::int16_t>(c.key), key);
        if (r.status != 0) {
          out = "ends " + std::to_string(r.status);
          break;
        }
        if (!seen.insert(r.record).second) return std::string("a record came twice");
        key = r.key;
        op = kOpGetNext;
      }
      CloseFile(block);
      return out + (ReadBytes(path) == damaged ? "" : ", the file changed");
    });
    EXPECT_EQ(outcome, "ends 2");
  }
}

// A record under the last id there is (no file of the engine's gets there
// by inserts) leaves no id above it: inserts still find a free one, and its
// delete still goes through.
TEST_F(DamagedFileTest, ARecordAtTheLastIdLeavesInsertsAndDeletesWorking) {
  ASSERT_EQ(ExecDirect(Path("FIELD.DDF"), "UPDATE rec SET id = 9223372036854775807 WHERE id = 17"),
            SQLITE_OK);
  EXPECT_EQ(Bounded([&] {
              PositionBlock block = FreshBlock();
              std::string out = std::to_string(OpenFile(block, Path("FIELD.DDF")));
              out += " " + std::to_string(Insert(block, FieldRecord(18, 3, "F18")));
              out += " " + std::to_string(Get(kOpGetEqual, block, 0, Le16(17)).status);
              out += " " + std::to_string(Delete(block));
              out += " " + std::to_string(Insert(block, FieldRecord(19, 3, "F19")));
              CloseFile(block);
              return out;
            }),
            "0 0 0 0 0");
  EXPECT_EQ(Walk(Path("FIELD.DDF")).size(), 18u);
}

TEST_F(DamagedFileTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  const std::string path = Path("FIELD.DDF");
  const std::string journal = path + "-journal";
  const std::string good = ReadBytes(path);
  const struct {
    const char* name;
    std::function<void()> make;
    std::string outcome;
    bool journalAtFault;
  } cases[] = {
      {"the record file is a FIFO", [&] { ::unlink(path.c_str()); ::mkfifo(path.c_str(), 0600); },
       "open 30", false},
      {"the record file is a directory", [&] { ::unlink(path.c_str()); ::mkdir(path.c_str(), 0700); },
       "open 30", false},
      {"the record file is a link to a device",
       [&] { ::unlink(path.c_str()); ::symlink("/dev/zero", path.c_str()); }, "open 30", false},
      {"the journal is a FIFO", [&] { ::mkfifo(journal.c_str(), 0600); }, "open 30", true},
      {"the journal is a directory", [&] { ::mkdir(journal.c_str(), 0700); }, "open 30", true},
      {"the journal is a link to a device", [&] { ::symlink("/dev/zero", journal.c_str()); },
       "open 30", true},
      {"a super-journal's name is a FIFO",
       [&] { ::mkfifo((path + "-mj0123ABCD9").c_str(), 0600); },
       "open 0; key 0: 17 ends 9; key 1: 17 ends 9; key 2: 17 ends 9; key 3: 17 ends 9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(journal.c_str());
    ::rmdir(journal.c_str());
    c.make();
    const auto before = Snapshot(dir_.path());
    for (const std::int16_t mode : {0, -2}) {
      const std::string answer = Bounded([&] {
        std::string out = OpenAndWalk(path, mode);
        const engine::OpenFault& fault = engine::Engine::Process()->LastOpenFault();
        if (fault.journal) out += " at " + fault.path;
        return out;
      });
      EXPECT_EQ(answer, c.outcome + (c.journalAtFault ? " at " + journal : "")) << mode;
    }
    EXPECT_TRUE(Snapshot(dir_.path()) == before);
    for (const std::string& name : dir_.Names()) {
      const std::string p = dir_.File(name);
      if (name.rfind("FIELD.DDF", 0) == 0 && ::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
    }
    WriteBytes(path, good);
  }
}

// SQLite opens the journal at every read transaction: one that turns into a
// FIFO under an open file is refused there, not waited on.
TEST_F(DamagedFileTest, AJournalThatBecomesAFifoWhileOpenIsRefused) {
  const std::string path = Path("FIELD.DDF");
  const std::string answer = Bounded([&] {
    PositionBlock block = FreshBlock();
    if (OpenFile(block, path) != 0) return std::string("not opened");
    ::unlink((path + "-journal").c_str());
    ::mkfifo((path + "-journal").c_str(), 0600);
    std::string out = std::to_string(Get(kOpGetEqual, block, 0, Le16(1)).status);
    out += " " + std::to_string(Insert(block, FieldRecord(40, 3, "New")));
    ::unlink((path + "-journal").c_str());
    out += " " + std::to_string(Get(kOpGetEqual, block, 0, Le16(1)).status);
    CloseFile(block);
    return out;
  });
  EXPECT_EQ(answer, "46 46 0");
}

class HotJournalTest : public DamagedFileTest {
 protected:
  // FIELD.DDF as it was, then as a write left it (one record changed),
  // with the journal that write made: as a writer killed after its commit
  // wrote the file leaves them.
  void SetUp() override {
    DamagedFileTest::SetUp();
    before_ = ReadBytes(Path("FIELD.DDF"));
    journal_ = JournalOfCommit(Path("FIELD.DDF"), [&] {
      PositionBlock block = FreshBlock();
      ASSERT_EQ(OpenFile(block, Path("FIELD.DDF")), 0);
      ASSERT_EQ(Get(kOpGetEqual, block, 0, Le16(5)).status, 0);
      ASSERT_EQ(Update(block, FieldRecord(5, 2, "Changed")), 0);
      ASSERT_EQ(CloseFile(block), 0);
    });
    ASSERT_FALSE(journal_.empty());
    after_ = ReadBytes(Path("FIELD.DDF"));
  }

  // Page 1 from `after_` or `before_` (`pageOne`), and so the other pages
  // (`others`): the file as a commit killed part-way leaves it.
  std::string PartlyWritten(bool pageOne, bool others) const {
    std::string file = others ? after_ : before_;
    file.replace(0, kPage, (pageOne ? after_ : before_).substr(0, kPage));
    return file;
  }

  // Opens FIELD.DDF in `mode` (in a child) with `journal` beside it: the
  // status, and the fault's path when the journal is at fault.
  std::string OpenWith(const std::string& journal, std::int16_t mode) {
    WriteBytes(Path("FIELD.DDF-journal"), journal);
    return Bounded([&] {
      PositionBlock block = FreshBlock();
      std::string out = std::to_string(OpenFile(block, Path("FIELD.DDF"), mode));
      const engine::OpenFault& fault = engine::Engine::Process()->LastOpenFault();
      if (fault.journal) out += " at " + fault.path;
      CloseFile(block);
      return out;
    });
  }

  std::string before_;
  std::string after_;
  std::string journal_;
};

TEST_F(HotJournalTest, ThisFilesJournalAtThisAgeIsRolledBack) {
  // Killed before the commit wrote anything, after page 1 (pages are
  // written in order), after all; or, with writes reordered below the
  // program, after all but page 1.
  const struct {
    const char* name;
    bool pageOne;
    bool others;
  } cases[] = {
      {"nothing written", false, false},
      {"page 1 written", true, false},
      {"all but page 1 written", false, true},
      {"all written", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("FIELD.DDF"), PartlyWritten(c.pageOne, c.others));
    EXPECT_EQ(OpenWith(journal_, 0), "0");
    EXPECT_TRUE(ReadBytes(Path("FIELD.DDF")) == before_) << "the transaction is undone";
    EXPECT_EQ(ReadBytes(Path("FIELD.DDF-journal")), "") << "and its journal finished";
  }
}

// A journal saved from a crash and put back after the write it undid was
// followed by another (a copy put back, a backup restored) is not this
// file's last unfinished write: it is refused, and the later write stays.
// The change counter tells it apart from none of them: one more, as after
// the write the journal was made for, or (a run of writes through an
// exclusive open counts once) the same.
TEST_F(HotJournalTest, AJournalOfAnUndoneWriteIsRefusedOnceAnotherFollowed) {
  const struct {
    const char* name;
    std::function<void(PositionBlock&)> write;
    std::int16_t mode;
  } cases[] = {
      {"an insert on its own",
       [](PositionBlock& b) { EXPECT_EQ(Insert(b, FieldRecord(30, 3, "Later")), 0); }, 0},
      {"a transaction that changes the same record",
       [](PositionBlock& b) {
         EXPECT_EQ(Transaction(kOpBeginTransaction), 0);
         EXPECT_EQ(Get(kOpGetEqual, b, 0, Le16(5)).status, 0);
         EXPECT_EQ(Update(b, FieldRecord(5, 2, "Later")), 0);
         EXPECT_EQ(Insert(b, FieldRecord(30, 3, "Later")), 0);
         EXPECT_EQ(Transaction(kOpEndTransaction), 0);
       },
       0},
      {"two inserts through an exclusive open",
       [](PositionBlock& b) {
         EXPECT_EQ(Insert(b, FieldRecord(29, 3, "Later")), 0);
         EXPECT_EQ(Insert(b, FieldRecord(30, 3, "Later still")), 0);
       },
       -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool pageOne : {false, true}) {
      SCOPED_TRACE(pageOne ? "killed after page 1" : "killed before page 1");
      WriteBytes(Path("FIELD.DDF"), PartlyWritten(pageOne, true));
      ASSERT_EQ(OpenWith(journal_, 0), "0") << "the crash is recovered";
      ASSERT_TRUE(ReadBytes(Path("FIELD.DDF")) == before_);
      const std::vector<std::string> recovered = Walk(Path("FIELD.DDF"));
      PositionBlock block = FreshBlock();
      ASSERT_EQ(OpenFile(block, Path("FIELD.DDF"), c.mode), 0);
      c.write(block);
      ASSERT_EQ(CloseFile(block), 0);
      const std::vector<std::string> later = Walk(Path("FIELD.DDF"));
      ASSERT_FALSE(later == recovered);

      WriteBytes(Path("FIELD.DDF-journal"), journal_);
      const auto kept = Snapshot(dir_.path());
      EXPECT_EQ(OpenWith(journal_, 0), "30 at " + Path("FIELD.DDF-journal"));
      EXPECT_EQ(OpenWith(journal_, -2), "30 at " + Path("FIELD.DDF-journal"));
      EXPECT_TRUE(Snapshot(dir_.path()) == kept) << "neither file changes";
      ::unlink(Path("FIELD.DDF-journal").c_str());
      EXPECT_TRUE(Walk(Path("FIELD.DDF")) == later) << "the later write stays";
      WriteBytes(Path("FIELD.DDF"), before_);
    }
  }
}

TEST_F(HotJournalTest, AJournalOfAnotherFileOrAnotherAgeIsRefusedUntouched) {
  // Two more commits: the journal above is two ages old then.
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, Path("FIELD.DDF")), 0);
  ASSERT_EQ(Insert(block, FieldRecord(30, 3, "Later")), 0);
  ASSERT_EQ(Insert(block, FieldRecord(31, 3, "Later still")), 0);
  ASSERT_EQ(CloseFile(block), 0);
  const std::string later = ReadBytes(Path("FIELD.DDF"));
  // The same records in a file made apart: only the identity differs.
  const std::string twin = Path("TWIN.DDF");
  ASSERT_EQ(CreateFile(twin, FieldDdfSpec()), 0);
  const std::string twinBefore = ReadBytes(twin);
  ASSERT_EQ(OpenFile(block, twin), 0);
  ASSERT_EQ(Insert(block, FieldRecord(1, 1, "F1")), 0);
  ASSERT_EQ(CloseFile(block), 0);
  const std::string fileDdf = ReadBytes(Path("FILE.DDF"));

  // Byte 96 of page 1 is one the checksum samples, and one the judgment
  // of the image leaves out.
  std::string torn = journal_;
  torn[512 + 4 + 96] = static_cast<char>(torn[512 + 4 + 96] ^ 0x40);
  std::string otherPageSize = journal_;
  otherPageSize[27] = 2;  // 4098
  const struct {
    const char* name;
    std::string file;
    std::string journal;
  } cases[] = {
      {"a stale journal of this file", later, journal_},
      {"the journal of FILE.DDF", after_, JournalFor(fileDdf, {1, 2, 4})},
      {"the journal of a file made apart with the same records", after_,
       JournalFor(twinBefore, ChangedPages(twinBefore, ReadBytes(twin)))},
      {"a journal record whose checksum fails", after_, torn},
      {"another page size", after_, otherPageSize},
      {"not a journal", after_, std::string(9000, 'j')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("FIELD.DDF"), c.file);
    WriteBytes(Path("FIELD.DDF-journal"), c.journal);
    const auto before = Snapshot(dir_.path());
    EXPECT_EQ(OpenWith(c.journal, 0), "30 at " + Path("FIELD.DDF-journal"));
    EXPECT_EQ(OpenWith(c.journal, -2), "30 at " + Path("FIELD.DDF-journal"));
    EXPECT_TRUE(Snapshot(dir_.path()) == before) << "neither file changes";
  }
}

TEST_F(HotJournalTest, AJournalWithoutPageOneIsSetAside) {
  // Cache spill is off: without page 1 in the journal the file was never
  // written, and playing the journal back could only do harm.
  std::vector<std::uint32_t> pages = ChangedPages(before_, after_);
  pages.erase(pages.begin());
  ASSERT_FALSE(pages.empty());
  const std::string journal = JournalFor(before_, pages);
  WriteBytes(Path("FIELD.DDF"), before_);
  EXPECT_EQ(OpenWith(journal, -2), "96") << "a read-only open leaves it";
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF-journal")) == journal);
  // Pages of another age: a playback would show.
  std::string file = before_;
  const std::size_t second = PageAt(pages.front());
  file.replace(second + 2000, 8, "elsewise");
  WriteBytes(Path("FIELD.DDF"), file);
  EXPECT_EQ(OpenWith(journal, 0), "0");
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF")) == file) << "not played back";
  EXPECT_FALSE(Exists(Path("FIELD.DDF-journal")));
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF-journal-aside")) == journal);
}

TEST_F(HotJournalTest, AReadOnlyOpenLeavesAnUnfinishedWriteAndEveryFile) {
  WriteBytes(Path("FIELD.DDF"), after_);
  WriteBytes(Path("FIELD.DDF-journal"), journal_);
  // A super-journal that lists nothing hot: a normal open would remove it.
  char* real = ::realpath(Path("FIELD.DDF").c_str(), nullptr);
  WriteBytes(Path("FIELD.DDF-mj00000A9FF"), std::string(real) + "-journal" + '\0');
  std::free(real);
  const auto before = Snapshot(dir_.path());
  EXPECT_EQ(OpenWith(journal_, -2), "96");
  EXPECT_TRUE(Snapshot(dir_.path()) == before);
  EXPECT_EQ(OpenWith(journal_, 0), "0") << "a normal open finishes it";
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF")) == before_);
}

// A file that read-only opens hold is attached read-only: an unfinished
// write that appears then is left alone until an open that may write.
TEST_F(HotJournalTest, AFileOpenOnlyForReadingNeverRollsBack) {
  WriteBytes(Path("FIELD.DDF"), after_);
  const std::string answer = Bounded([&] {
    PositionBlock reader = FreshBlock();
    std::string out = std::to_string(OpenFile(reader, Path("FIELD.DDF"), -2));
    WriteBytes(Path("FIELD.DDF-journal"), journal_);
    out += " " + std::to_string(Get(kOpGetEqual, reader, 0, Le16(5)).status);
    out += ReadBytes(Path("FIELD.DDF")) == after_ ? " unchanged" : " changed";
    PositionBlock writer = FreshBlock();
    out += " " + std::to_string(OpenFile(writer, Path("FIELD.DDF")));
    const GetResult r = Get(kOpGetEqual, reader, 0, Le16(5));
    out += " " + std::to_string(r.status) + (r.record == FieldRecord(5, 2, "F5") ? " old" : " new");
    CloseFile(writer);
    CloseFile(reader);
    return out;
  });
  EXPECT_EQ(answer, "0 96 unchanged 0 0 old");
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF")) == before_);
}

// Files made before the identity still open, and their journals are
// judged without it.
TEST_F(HotJournalTest, AFileOfTheFormatBeforeTheIdentityOpens) {
  WriteBytes(Path("FIELD.DDF"), before_);
  ASSERT_EQ(ExecDirect(Path("FIELD.DDF"), "DROP VIEW qw_identity; PRAGMA user_version = 1"),
            SQLITE_OK);
  const std::string oldBefore = ReadBytes(Path("FIELD.DDF"));
  EXPECT_EQ(Bounded([&] { return OpenAndWalk(Path("FIELD.DDF"), 0); }),
            "open 0; key 0: 17 ends 9; key 1: 17 ends 9; key 2: 17 ends 9; key 3: 17 ends 9");
  PositionBlock block = FreshBlock();
  const std::string journal = JournalOfCommit(Path("FIELD.DDF"), [&] {
    ASSERT_EQ(OpenFile(block, Path("FIELD.DDF")), 0);
    ASSERT_EQ(Get(kOpGetEqual, block, 0, Le16(5)).status, 0);
    ASSERT_EQ(Update(block, FieldRecord(5, 2, "Changed")), 0);
    ASSERT_EQ(CloseFile(block), 0);
  });
  EXPECT_EQ(OpenWith(journal, 0), "0");
  EXPECT_TRUE(ReadBytes(Path("FIELD.DDF")) == oldBefore);
}

}  // namespace
}  // namespace qw::testing
