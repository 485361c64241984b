// Start-up and shut-down over real dictionary files in a fresh directory:
// the create questions, creation, seeding, the wait for a file in use, files
// of the wrong shape, and what a failed creation or seeding leaves.
#include "shell/start_up.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include "dictionary/access.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "screen/error_log.h"
#include "screen/text_screen.h"
#include "test_keys.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

class StartUpTest : public ToolkitTest {
 protected:
  StartUpTest() {
    tk.platform.files = &systemFiles;
    keys.OnWait([this] {
      statusLines.insert(Trimmed(RowText(24)));
      RecordBox();
    });
  }

  static std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Runs the program to its end; returns its exit status.
  int Run() {
    statusLines.clear();
    boxes.clear();
    try {
      // Each run as a fresh program: its own toolkit state and access layer.
      ResetToolkitState();
      DictionaryAccess access(tk);
      StartUp(access);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "StartUp returned";
    return -1;
  }

  // Y to the next `count` create questions, the first after the banner.
  void AnswerYes(int count) {
    for (int i = 0; i < count; ++i) keys.TypeAfter(i == 0 ? 1500 : 100, "y");
  }

  // A first run: the three files created and seeded, Esc in the file list.
  void RunSeeded() {
    AnswerYes(3);
    keys.TypeAfter(100, kEscKey);
    ASSERT_EQ(Run(), 0);
  }

  std::set<std::string> Questions() const {
    std::set<std::string> asked;
    for (const std::string& line : statusLines) {
      if (line.find("Create ?") != std::string::npos) asked.insert(line);
    }
    return asked;
  }

  InWorkDir work;
  SystemFiles systemFiles;
  std::set<std::string> statusLines;
};

// The three files, empty.
void CreateAll() {
  ASSERT_EQ(CreateFile("FILE.DDF", FileDdfSpec()), 0);
  ASSERT_EQ(CreateFile("FIELD.DDF", FieldDdfSpec()), 0);
  ASSERT_EQ(CreateFile("INDEX.DDF", IndexDdfSpec()), 0);
}

const std::string kAskFile = "File Not Found - FILE.DDF - Create ? (Y/N)";
const std::string kAskField = "File Not Found - FIELD.DDF - Create ? (Y/N)";
const std::string kAskIndex = "File Not Found - INDEX.DDF - Create ? (Y/N)";

TEST_F(StartUpTest, EmptyDirectoryAnsweredYesCreatesAndSeedsAllThree) {
  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "Y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(2000, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Questions(), (std::set<std::string>{kAskFile, kAskField, kAskIndex}));
  EXPECT_EQ(speaker.bells, 3) << "each question beeps";
  EXPECT_EQ(Walk("FILE.DDF").size(), 3u);
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
  EXPECT_EQ(Walk("INDEX.DDF").size(), 9u);
  EXPECT_EQ(Walk("INDEX.DDF")[4], std::string("\x02\0\x07\0\x02\0\0\0\x23\0", 10));
  EXPECT_TRUE(statusLines.count("USE ARROW KEYS TO SELECT")) << "the editor's file selection";
  EXPECT_EQ(RowText(1), std::string(80, ' ')) << "shut-down clears the screen";
  EXPECT_EQ(CellAttr(tk, 1, 1), 0x07);

  // A second start asks nothing and changes nothing.
  const std::string before = ReadBytes("FIELD.DDF");
  keys.TypeAfter(1500, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
}

TEST_F(StartUpTest, BannerShowsForASecondBeforeTheFirstQuestion) {
  keys.TypeAfter(5000, "n");
  EXPECT_EQ(Run(), 0);
  EXPECT_GE(keys.waitedMs(), 1000);
  EXPECT_TRUE(statusLines.count("Please Wait....."));
  EXPECT_FALSE(Exists("FILE.DDF")) << "N creates nothing";
}

TEST_F(StartUpTest, RefusingTheSecondQuestionKeepsTheFirstFileEmpty) {
  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "n");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Exists("FILE.DDF"));
  EXPECT_TRUE(Walk("FILE.DDF").empty()) << "created, never seeded";
  EXPECT_FALSE(Exists("FIELD.DDF"));

  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(100, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Questions(), (std::set<std::string>{kAskField, kAskIndex}));
  EXPECT_TRUE(Walk("FILE.DDF").empty()) << "a file that existed is not seeded";
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
}

TEST_F(StartUpTest, EscAtAQuestionEndsTheProgram) {
  keys.TypeAfter(1500, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Exists("FILE.DDF"));
}

TEST_F(StartUpTest, WaitsWhileAnotherHolderHasTheFileExclusively) {
  ASSERT_NO_FATAL_FAILURE(RunSeeded());

  PositionBlock holder = FreshBlock();
  ASSERT_EQ(OpenFile(holder, "FIELD.DDF", -4), 0);
  bool held = true;
  std::string blinking;
  keys.OnWait([&] {
    statusLines.insert(Trimmed(RowText(24)));
    if (held && keys.waitedMs() > 3000) {
      blinking = RowText(24);
      EXPECT_EQ(CellAttr(tk, 24, 1), 0x9F);
      EXPECT_EQ(CloseFile(holder), 0);
      held = false;
    }
  });
  keys.TypeAfter(5000, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(Trimmed(blinking), "WAITING FOR FILE FIELD.DDF");
  EXPECT_TRUE(statusLines.count("USE ARROW KEYS TO SELECT")) << "start-up went on once the file was free";
}

TEST_F(StartUpTest, ARecordFileThatIsNotOneIsReportedAndEndsInShutDown) {
  WriteBytes("FILE.DDF", "not a record file\n");
  WriteBytes("FIELD.DDF", "");
  WriteBytes("INDEX.DDF", "");
  keys.TypeAfter(2000, " ");
  EXPECT_EQ(Run(), 2) << "an error was reported";
  EXPECT_EQ(ReadBytes("FILE.DDF"), "not a record file\n");
  const std::string log = ReadBytes("ERRORS.ERR");
  EXPECT_NE(log.find("30,NOT A RECORD FILE"), std::string::npos) << log;
}

// Esc while the status line blinks gives up the wait and ends the program
// as a refused question does; nothing is written.
TEST_F(StartUpTest, EscWhileWaitingForAFileEndsTheProgram) {
  CreateAll();
  const std::string before = ReadBytes("INDEX.DDF");
  PositionBlock holder = FreshBlock();
  ASSERT_EQ(OpenFile(holder, "INDEX.DDF", -4), 0);
  keys.TypeAfter(4000, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(statusLines.count("WAITING FOR FILE INDEX.DDF"));
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_FALSE(Exists("ERRORS.ERR"));
  EXPECT_EQ(CloseFile(holder), 0);
  EXPECT_EQ(ReadBytes("INDEX.DDF"), before);
}

// Keys typed while the start waits for a file stay for the first prompt:
// Down and Enter there open the first definition's fields.
TEST_F(StartUpTest, KeysTypedWhileWaitingForAFileReachTheFirstPrompt) {
  ASSERT_NO_FATAL_FAILURE(RunSeeded());

  PositionBlock holder = FreshBlock();
  ASSERT_EQ(OpenFile(holder, "FIELD.DDF", -4), 0);
  keys.TypeAfter(2000, kDown);
  keys.TypeAfter(100, kEnterKey);
  const std::int64_t typed = keys.LastDueMs();
  keys.TypeAfter(5000, kEscKey);  // leaves the fields
  keys.TypeAfter(500, "y");
  keys.TypeAfter(500, kEscKey);   // and the file list
  bool held = true;
  keys.OnWait([&] {
    statusLines.insert(Trimmed(RowText(24)));
    // Let go well after the keys came, while the wait still blinks.
    if (held && clock.MonotonicMillis() > typed + 1000) {
      EXPECT_EQ(Trimmed(RowText(24)), "WAITING FOR FILE FIELD.DDF");
      EXPECT_EQ(CloseFile(holder), 0);
      held = false;
    }
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(held);
  EXPECT_TRUE(statusLines.count(
      "PRESS (A)MEND LINE, (C)HANGE HEADER, (R)EMOVE, (U)PDATE DDF or <ESC> TO ABORT"))
      << "the keys reached the file list";
  DropLeftOverKeys(tk, keys, clock);
}

// A dictionary file whose record length or keys are not the ones it is
// created with is refused at open, before anything reads or writes it.
TEST_F(StartUpTest, AFileOfTheWrongLayoutIsRefusedUntouched) {
  const struct {
    const char* name;
    std::string file, field, index;  // creation layouts
    std::string refused;
  } cases[] = {
      {"FILE.DDF and INDEX.DDF swapped", IndexDdfSpec(), FieldDdfSpec(), FileDdfSpec(), "FILE.DDF"},
      {"FIELD.DDF laid out as FILE.DDF", FileDdfSpec(), FileDdfSpec(), IndexDdfSpec(), "FIELD.DDF"},
      {"INDEX.DDF of record length 5", FileDdfSpec(), FieldDdfSpec(),
       Spec(5, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}}), "INDEX.DDF"},
      {"INDEX.DDF with a key less", FileDdfSpec(), FieldDdfSpec(), Spec(10, 512, {{{1, 2, 257, 14}}}),
       "INDEX.DDF"},
      {"a key of another type", FileDdfSpec(), FieldDdfSpec(), Spec(10, 512, {{{1, 2, 257, 1}}, {{3, 2, 257, 14}}}),
       "INDEX.DDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF", "ERRORS.ERR"}) unlink(name);
    ASSERT_EQ(CreateFile("FILE.DDF", c.file), 0);
    ASSERT_EQ(CreateFile("FIELD.DDF", c.field), 0);
    ASSERT_EQ(CreateFile("INDEX.DDF", c.index), 0);
    const std::string before[] = {ReadBytes("FILE.DDF"), ReadBytes("FIELD.DDF"), ReadBytes("INDEX.DDF")};
    keys.TypeAfter(2000, " ");
    EXPECT_EQ(Run(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("WRONG RECORD LAYOUT IN " + c.refused + " - PRESS ANY KEY"), std::string::npos)
        << boxes[0];
    EXPECT_FALSE(statusLines.count("USE ARROW KEYS TO SELECT")) << "the editor never started";
    // One line in the zones of the open's record-manager lines (the module
    // without its first letter, the place the name and a blank), after the
    // date and the time.
    const std::string log = ReadBytes("ERRORS.ERR");
    const std::string line =
        ZonedLine({"MM-DD-YYYY", "HH:MM:SS", "UILLWRK    WRONG RECORD LAYOUT", c.refused + " "});
    ASSERT_EQ(log.size(), line.size()) << log;
    EXPECT_EQ(log.substr(28), line.substr(28));
    EXPECT_EQ(ReadBytes("FILE.DDF"), before[0]);
    EXPECT_EQ(ReadBytes("FIELD.DDF"), before[1]);
    EXPECT_EQ(ReadBytes("INDEX.DDF"), before[2]);
    DropLeftOverKeys(tk, keys, clock);
  }
}

// SQLite's writes fail as on a full disk while the test says so: every
// write, or only those of a rollback journal (which creation does not keep
// and seeding does).
class FullDisk {
 public:
  enum class Writes { kNone, kAll, kJournals };
  FullDisk() : vfs_(sqlite3_vfs_find("unix")) {
    realPwrite_ = reinterpret_cast<PwriteCall>(vfs_->xGetSystemCall(vfs_, "pwrite"));
    realPwrite64_ = reinterpret_cast<PwriteCall>(vfs_->xGetSystemCall(vfs_, "pwrite64"));
    realWrite_ = reinterpret_cast<WriteCall>(vfs_->xGetSystemCall(vfs_, "write"));
    vfs_->xSetSystemCall(vfs_, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite));
    vfs_->xSetSystemCall(vfs_, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite64));
    vfs_->xSetSystemCall(vfs_, "write", reinterpret_cast<sqlite3_syscall_ptr>(&Write));
  }
  ~FullDisk() {
    for (const char* name : {"pwrite", "pwrite64", "write"}) vfs_->xSetSystemCall(vfs_, name, nullptr);
    failing_ = Writes::kNone;
  }
  static void Fail(Writes which) { failing_ = which; }

 private:
  using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
  using WriteCall = ssize_t (*)(int, const void*, size_t);
  static bool Full(int fd) {
    if (failing_ == Writes::kAll) return true;
    if (failing_ == Writes::kNone) return false;
    char path[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 && std::string(path, static_cast<std::size_t>(n)).ends_with("-journal");
  }
  static ssize_t Pwrite(int fd, const void* bytes, size_t size, off_t at) {
    if (!Full(fd)) return realPwrite_(fd, bytes, size, at);
    errno = ENOSPC;
    return -1;
  }
  static ssize_t Pwrite64(int fd, const void* bytes, size_t size, off_t at) {
    if (!Full(fd)) return realPwrite64_(fd, bytes, size, at);
    errno = ENOSPC;
    return -1;
  }
  static ssize_t Write(int fd, const void* bytes, size_t size) {
    if (!Full(fd)) return realWrite_(fd, bytes, size);
    errno = ENOSPC;
    return -1;
  }
  sqlite3_vfs* vfs_;
  static inline PwriteCall realPwrite_ = nullptr;
  static inline PwriteCall realPwrite64_ = nullptr;
  static inline WriteCall realWrite_ = nullptr;
  static inline Writes failing_ = Writes::kNone;
};

// A creation or seeding that fails takes the files this start created with
// it, so the next start asks for them again and seeds them; a file that
// was there before stays as it was.
TEST_F(StartUpTest, AFailedCreationOrSeedingRemovesTheFilesItCreated) {
  const struct {
    const char* name;
    bool fileThere;              // FILE.DDF exists, empty, before the start
    const char* failAt;          // the question during which the disk fills
    int answers;                 // questions the failing start asks
    FullDisk::Writes writes;
    std::set<std::string> left;  // dictionary files there after the failed start
  } cases[] = {
      {"disk full creating INDEX.DDF", false, "INDEX.DDF", 3, FullDisk::Writes::kAll, {}},
      {"disk full creating FIELD.DDF", true, "FIELD.DDF", 1, FullDisk::Writes::kAll, {"FILE.DDF"}},
      {"disk full seeding", false, "INDEX.DDF", 3, FullDisk::Writes::kJournals, {}},
      {"disk full seeding, FILE.DDF there", true, "INDEX.DDF", 2, FullDisk::Writes::kJournals, {"FILE.DDF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF", "ERRORS.ERR"}) unlink(name);
    std::string fileBefore;
    if (c.fileThere) {
      ASSERT_EQ(CreateFile("FILE.DDF", FileDdfSpec()), 0);
      fileBefore = ReadBytes("FILE.DDF");
    }
    {
      FullDisk disk;
      const std::string question = "File Not Found - " + std::string(c.failAt) + " - Create ? (Y/N)";
      keys.OnWait([&] {
        statusLines.insert(Trimmed(RowText(24)));
        RecordBox();
        if (Trimmed(RowText(24)) == question) FullDisk::Fail(c.writes);
      });
      AnswerYes(c.answers);
      keys.TypeAfter(1000, " ");
      EXPECT_EQ(Run(), 2);
    }
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes[0].find("18,DISK FULL"), std::string::npos) << boxes[0];
    if (c.writes == FullDisk::Writes::kAll) {
      EXPECT_NE(boxes[0].find(std::string("18,DISK FULL IN ") + c.failAt + " "), std::string::npos)
          << "a failed create names its file: " << boxes[0];
    }
    std::set<std::string> left;
    for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"}) {
      if (Exists(name)) left.insert(name);
    }
    EXPECT_EQ(left, c.left);
    if (c.fileThere) {
      EXPECT_EQ(ReadBytes("FILE.DDF"), fileBefore);
    }

    keys.OnWait([this] { statusLines.insert(Trimmed(RowText(24))); });
    AnswerYes(c.fileThere ? 2 : 3);
    keys.TypeAfter(1000, kEscKey);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Questions().size(), c.fileThere ? 2u : 3u) << "the removed files are asked for again";
    EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
    EXPECT_EQ(Walk("INDEX.DDF").size(), 9u);
    DropLeftOverKeys(tk, keys, clock);
  }
}

// A quit signal while start-up opens a file cuts the record manager's work
// short: the program ends as the signal asks, with nothing shown or logged
// and the files as they were.
TEST_F(StartUpTest, AQuitSignalDuringTheOpenEndsWithoutAReport) {
  CreateAll();
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  // Enough records that the check at open runs a while.
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  for (int n = 1; n <= 3000; ++n) {
    ASSERT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(n), 1, "F" + std::to_string(n))), 0);
  }
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(CloseFile(block), 0);
  const std::string before = ReadBytes("FIELD.DDF");
  keys.OnWait([this] { RecordBox(); });
  // The signal comes as the banner shows, while the files are opened.
  keys.endRequested = true;
  keys.OnCheckForEnd([this] {
    if (keys.endRequested) throw ProgramEnd{128 + 1};
  });
  EXPECT_EQ(Run(), 128 + 1);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_FALSE(Exists("ERRORS.ERR"));
  EXPECT_EQ(ReadBytes("FIELD.DDF"), before);
  SetRecordManagerInterrupt(nullptr);
}

// The check at open of a large dictionary runs while the banner shows its
// second: the file list comes when the second is up, not the checks' time
// later. Here each ask of the record manager's interrupt check (it asks
// often while it checks a file) takes 10 ms of the clock, up to 800 in all.
TEST_F(StartUpTest, TheChecksAtOpenRunWithinTheBannersSecond) {
  ASSERT_NO_FATAL_FAILURE(RunSeeded());
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  for (int n = 18; n <= 3000; ++n) {
    ASSERT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(n), 1, "F" + std::to_string(n))), 0);
  }
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  ASSERT_EQ(CloseFile(block), 0);

  // Each frame shown: when, and its status line.
  struct Shown {
    std::int64_t atMs;
    std::string status;
  };
  class SlowChecks : public ScriptedKeyboard {
   public:
    SlowChecks(FakeClock& clock, const std::vector<Shown>& shown)
        : ScriptedKeyboard(clock), clock_(clock), shown_(shown) {}
    bool EndRequested() override {
      if (checkedMs == 0) shownBefore = shown_.size();
      if (checkedMs < 800) {
        const int step = std::min(10, 800 - checkedMs);
        clock_.Advance(step);
        lastCheckMs = clock_.MonotonicMillis();
        checkedMs += step;
      }
      return false;
    }
    int checkedMs = 0;
    std::int64_t lastCheckMs = -1;
    std::size_t shownBefore = 0;  // frames shown before the first check

   private:
    FakeClock& clock_;
    const std::vector<Shown>& shown_;
  };
  class Timeline : public FakeDisplay {
   public:
    Timeline(FakeClock& clock, std::vector<Shown>& shown) : clock_(clock), shown_(shown) {}
    void Present(const Frame& frame) override {
      std::string status;
      for (int column = 0; column < 80; ++column) status += static_cast<char>(frame.cells[23 * 80 + column] & 0xFF);
      shown_.push_back({clock_.MonotonicMillis(), Trimmed(status)});
    }

   private:
    FakeClock& clock_;
    std::vector<Shown>& shown_;
  };
  std::vector<Shown> shown;
  SlowChecks slow(clock, shown);
  Timeline timeline(clock, shown);
  tk.platform.keyboard = &slow;
  tk.platform.display = &timeline;
  // However the test ends, nothing asks these fakes after it.
  struct Restore {
    Platform& now;
    Platform platform;
    ~Restore() {
      SetRecordManagerInterrupt(nullptr);
      now = platform;
    }
  } restore{tk.platform, tk.platform};
  restore.platform.keyboard = &keys;
  restore.platform.display = &display;
  slow.TypeAfter(2000, kEscKey);

  const std::int64_t start = clock.MonotonicMillis();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(slow.checkedMs, 800) << "the checks took their time";
  ASSERT_GT(slow.shownBefore, 0u);
  EXPECT_EQ(shown[slow.shownBefore - 1].atMs, start) << "the banner shows at once";
  EXPECT_EQ(shown[slow.shownBefore - 1].status, "Please Wait.....") << "the banner shows before the checks";
  EXPECT_LT(slow.lastCheckMs, start + 1000) << "within the banner's second";
  const auto list = std::find_if(shown.begin(), shown.end(),
                                 [](const Shown& s) { return s.status == "USE ARROW KEYS TO SELECT"; });
  ASSERT_NE(list, shown.end());
  EXPECT_GE(list->atMs, start + 1000) << "the banner's whole second";
  EXPECT_LT(list->atMs, start + 1100) << "not the checks' time after it";
  for (auto s = shown.begin() + static_cast<long>(slow.shownBefore); s != list; ++s) {
    EXPECT_EQ(s->status, "Please Wait.....") << "nothing else until the list, at " << s->atMs - start;
  }
}

// A server that cannot be reached ends the start at once, before any
// question and with nothing created, and says why.
TEST_F(StartUpTest, AServerThatCannotBeReachedEndsWithTheRecordManagerInactive) {
  keys.TypeAfter(1500, "y");
  std::string message;
  int status = -1;
  try {
    DictionaryAccess access(tk);
    StartUp(access, DictionaryPlace::Server("host=" + work.dir().path() + "/no-server-here"));
  } catch (const ProgramEnd& end) {
    status = end.status;
    message = end.message;
  }
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Trimmed(RowText(1)), "*** ERROR - RECORD MANAGER INACTIVE !!!");
  EXPECT_NE(message.find("the server: "), std::string::npos) << message;
  EXPECT_NE(message.find("no-server-here"), std::string::npos) << message;
  EXPECT_FALSE(Exists("FILE.DDF"));
}

}  // namespace
}  // namespace qw::testing
