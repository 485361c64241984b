// An update and a removal that move thousands of field records, killed
// with SIGKILL at many moments: afterwards the dictionary holds, and holds
// the state before or the state after, never a mixture. Programs reading
// the dictionary meanwhile see one or the other, or a brief busy status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <sqlite3.h>

#include "pty_session.h"
#include "test_files.h"

namespace qw::e2e {
namespace {

using qw::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kDefinitions = 300;
constexpr int kFieldsEach = 20;
constexpr int kRuns = 20;

const std::string kEnter = "\r", kEsc = "\x1b", kDown = "\x1b[B", kEnd = "\x1b[F";

struct Captured {
  int status = -1;
  std::string out;
};

// Runs a command, returning its exit status and standard output.
Captured RunCommand(const std::string& command) {
  Captured result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Dump(const std::string& path) { return RunCommand(std::string(QW_DUMP) + " '" + path + "'").out; }

struct DictionaryState {
  std::string files, fields, index;
  bool operator==(const DictionaryState&) const = default;
};

DictionaryState StateOf(const std::string& dir) {
  return {Dump(dir + "/FILE.DDF"), Dump(dir + "/FIELD.DDF"), Dump(dir + "/INDEX.DDF")};
}

// A dictionary of kDefinitions definitions "DEF 0001" ... of kFieldsEach
// fields each, so the file list shows them in file-id order.
void BuildDictionary(const TempDir& dir) {
  using namespace qw::testing;
  ASSERT_EQ(CreateFile(dir.File("FILE.DDF"), FileDdfSpec()), 0);
  ASSERT_EQ(CreateFile(dir.File("FIELD.DDF"), FieldDdfSpec()), 0);
  ASSERT_EQ(CreateFile(dir.File("INDEX.DDF"), IndexDdfSpec()), 0);
  PositionBlock files = FreshBlock(), fields = FreshBlock(), index = FreshBlock();
  ASSERT_EQ(OpenFile(files, dir.File("FILE.DDF")), 0);
  ASSERT_EQ(OpenFile(fields, dir.File("FIELD.DDF")), 0);
  ASSERT_EQ(OpenFile(index, dir.File("INDEX.DDF")), 0);
  ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
  int fieldId = 1;
  for (int file = 1; file <= kDefinitions; ++file) {
    char name[16];
    std::snprintf(name, sizeof name, "DEF %04d", file);
    ASSERT_EQ(Insert(files, Le16(static_cast<std::uint16_t>(file)) + Padded(name, 20) + Padded("data.dat", 64) +
                                '\0' + "reserved__"),
              0);
    for (int i = 0; i < kFieldsEach; ++i, ++fieldId) {
      ASSERT_EQ(Insert(fields, FieldRecord(static_cast<std::uint16_t>(fieldId), static_cast<std::uint16_t>(file),
                                           "FIELD " + std::to_string(i), 0, static_cast<std::uint16_t>(4 * i), 4)),
                0);
    }
  }
  ASSERT_EQ(Insert(index, IndexRecord({1, 1, 0, 0, 4})), 0);
  ASSERT_EQ(Transaction(kOpEndTransaction), 0);
  CloseFile(files);
  CloseFile(fields);
  CloseFile(index);
}

enum class Edit { kUpdate, kRemoval };

// The program's clock runs this many times as fast as the real one, so
// that a start does not wait through the banner's second. The sanitizer
// build runs it on the real clock: the time library's preload and the
// sanitizer runtime do not mix.
#ifdef QW_CRASH_REAL_CLOCK
constexpr int kClockSpeed = 1;
#else
constexpr int kClockSpeed = 20;
#endif

// quillwork started on a copy of the dictionary in `pristine`, taken to the
// confirmation question of the edit.
std::unique_ptr<PtySession> StartEdit(const std::string& pristine, Edit edit) {
  SessionOptions options;
  const std::string command = "cp '" + pristine + "'/*.DDF . && exec '" + std::string(QW_QUILLWORK) + "'";
  if (kClockSpeed > 1) {
    // The shell's exec keeps the process id: the signals reach quillwork.
    options.argv = UnderFakeTime("2025-06-02 10:20:05", "sh", kClockSpeed);
    options.argv.insert(options.argv.end(), {"-c", command});
  } else {
    options.argv = {"sh", "-c", command};
  }
  auto session = std::make_unique<PtySession>(options);
  auto status = [&](const std::string& text) {
    return session->WaitUntil([&] { return session->Text(24, 1, static_cast<int>(text.size())) == text; },
                              kPatience);
  };
  EXPECT_TRUE(status("USE ARROW KEYS TO SELECT")) << session->Dump();
  session->Send(kDown);
  session->Send(kEnter);  // DEF 0001, file 1
  EXPECT_TRUE(status("PRESS (A)MEND LINE")) << session->Dump();
  if (edit == Edit::kUpdate) {
    session->Send(kEnd);
    session->Send(kDown);
    EXPECT_TRUE(status("ENTER FIELD DESCRIPTION")) << session->Dump();
    session->Send("NEWFIELD" + kEnter + kEnter + "4" + kEnter + kEnter);
    EXPECT_TRUE(status("ENTER FIELD DESCRIPTION"));
    session->Send(kEsc);
    EXPECT_TRUE(status("PRESS (A)MEND LINE")) << session->Dump();
    session->Send("U");
    EXPECT_TRUE(status("UPDATE DDF ? (Y/N)")) << session->Dump();
  } else {
    session->Send("R");
    EXPECT_TRUE(status("REMOVE DDF ENTRY ? (Y/N)")) << session->Dump();
  }
  return session;
}

// The state one whole write of the edit leaves, and how long it took from
// the answer to the file selection.
struct WholeWrite {
  DictionaryState after;
  long long ms = 0;
};

WholeWrite RunWholeWrite(const std::string& pristine, Edit edit) {
  WholeWrite whole;
  auto session = StartEdit(pristine, edit);
  const auto start = Clock::now();
  session->Send("y");
  EXPECT_TRUE(session->WaitUntil([&] { return session->Text(24, 1, 24) == "USE ARROW KEYS TO SELECT"; },
                                 Millis(60000)))
      << session->Dump();
  whole.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  session->Send(kEsc);
  EXPECT_TRUE(session->WaitExit(kPatience).has_value());
  whole.after = StateOf(session->WorkDirectory());
  return whole;
}

class CrashEditTest : public ::testing::TestWithParam<Edit> {
 protected:
  void SetUp() override { BuildDictionary(pristine); }
  TempDir pristine;
};

TEST_P(CrashEditTest, KilledAnywhereTheDictionaryIsBeforeOrAfter) {
  const DictionaryState before = StateOf(pristine.path());
  ASSERT_EQ(RunCommand(std::string(QW_DUMP) + " --check '" + pristine.path() + "'").status, 0);

  // One whole run gives the state after and the time the write takes.
  const WholeWrite whole = RunWholeWrite(pristine.path(), GetParam());
  if (HasFailure()) return;
  const DictionaryState& after = whole.after;
  ASSERT_NE(after, before);
  if (GetParam() == Edit::kRemoval) {
    EXPECT_EQ(after.index.find("01000100000000000400"), std::string::npos) << "the key went with its definition";
  } else {
    EXPECT_EQ(after.index, before.index) << "the key's field stays where it was";
  }
  const long long writingMs = whole.ms;
  std::printf("the write took %lld ms\n", static_cast<long long>(writingMs));

  std::mt19937 random(GetParam() == Edit::kUpdate ? 1 : 2);
  int killedBefore = 0, killedAfter = 0, busyReads = 0, reads = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto session = StartEdit(pristine.path(), GetParam());
    const std::string dir = session->WorkDirectory();
    // Another program checks the dictionary over and over meanwhile.
    std::atomic<bool> stop{false};
    std::vector<Captured> seen;
    std::thread reader([&] {
      while (!stop) seen.push_back(RunCommand(std::string(QW_DUMP) + " --check '" + dir + "' 2>&1"));
    });
    // Up to half the write's length past its end, so that on a fast or a
    // loaded machine some kills still come after the commit.
    const auto delay = std::uniform_int_distribution<long long>(0, writingMs + writingMs / 2)(random);
    session->Send("y");
    session->Pump(Millis(0));
    std::this_thread::sleep_for(Millis(delay));
    kill(session->Pid(), SIGKILL);
    session->WaitExit(kPatience);
    stop = true;
    reader.join();

    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " ms");
    // The dump only reads: a write the kill left unfinished is undone by
    // the next open through the engine, as quillwork's next start would.
    for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"}) {
      PositionBlock block = qw::testing::FreshBlock();
      EXPECT_EQ(qw::testing::OpenFile(block, dir + "/" + name), 0) << name;
      qw::testing::CloseFile(block);
    }
    const Captured check = RunCommand(std::string(QW_DUMP) + " --check '" + dir + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    const DictionaryState state = StateOf(dir);
    EXPECT_TRUE(state == before || state == after) << "a mixture of the old and the new dictionary";
    (state == before ? killedBefore : killedAfter)++;
    for (const Captured& read : seen) {
      ++reads;
      if (read.status == 0) continue;
      // Once the writer is killed its unfinished write is refused, not read.
      const bool busy = read.out.find("85,FILE IN USE") != std::string::npos ||
                        read.out.find("84,RECORD IN USE") != std::string::npos ||
                        read.out.find("has an unfinished write") != std::string::npos;
      EXPECT_TRUE(busy) << "a reader saw a state in between:\n" << read.out;
      busyReads += busy;
    }
  }
  std::printf("%d runs: %d ended before the commit, %d after; %d reads, %d of them busy\n", kRuns,
              killedBefore, killedAfter, reads, busyReads);
}

// The ways a user or the system tells the program to quit.
struct Quit {
  const char* name;
  int signal;  // 0: the terminal closes
};
constexpr Quit kQuits[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"the terminal closing", 0}};

void SendQuit(PtySession& session, const Quit& quit) {
  if (quit.signal != 0) {
    kill(session.Pid(), quit.signal);
  } else {
    session.HangUp();
  }
}

// What a quit must leave whenever it comes: the program ended by the quit,
// no box, nothing logged, a sound dictionary.
void ExpectQuitEnded(PtySession& session, const Quit& quit) {
  // Only a guard against a hang: bench/quit_latency times the quit.
  const std::optional<ExitStatus> exit = session.WaitExit(Millis(30000));
  ASSERT_TRUE(exit.has_value()) << "still running";
  EXPECT_FALSE(exit->signalled);
  if (quit.signal != 0) {
    EXPECT_EQ(exit->code, 128 + quit.signal);
  } else {
    // A closed terminal wakes a wait on it before it sends the hang-up
    // signal: a program waiting there (at the file selection once the write
    // is done, in a pause between attempts) may see the failing terminal
    // first.
    EXPECT_TRUE(exit->code == 128 + SIGHUP || exit->code == 1) << "status " << exit->code;
  }
  const std::string dir = session.WorkDirectory();
  const Captured check = RunCommand(std::string(QW_DUMP) + " --check '" + dir + "'");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_FALSE(qw::testing::Exists(dir + "/ERRORS.ERR")) << "nothing logged";
}

// Another program in the middle of a read of `path`, straight through
// SQLite: while it reads, no writer can commit to the file.
class Reading {
 public:
  explicit Reading(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot read " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Reading() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// A quit in the middle of the write (a signal, the terminal closing) ends
// the program at once: the write undone or committed whole (all three
// files as before or all three as after), no box, nothing logged, the exit
// status 128 + the signal. The quits come at moments spread over the
// write's length, so whether one lands before or after the commit is up to
// the machine's speed: either is right.
TEST_P(CrashEditTest, AQuitDuringTheWriteEndsTheProgramAtOnce) {
  const DictionaryState before = StateOf(pristine.path());
  const WholeWrite whole = RunWholeWrite(pristine.path(), GetParam());
  if (HasFailure()) return;
  ASSERT_NE(whole.after, before);
  std::mt19937 random(GetParam() == Edit::kUpdate ? 3 : 4);
  int undone = 0, runs = 0;
  for (const Quit& quit : kQuits) {
    for (int run = 0; run < 3; ++run, ++runs) {
      auto session = StartEdit(pristine.path(), GetParam());
      const auto delay = std::uniform_int_distribution<long long>(0, whole.ms + whole.ms / 2)(random);
      session->Send("y");
      session->Pump(Millis(0));
      std::this_thread::sleep_for(Millis(delay));
      SendQuit(*session, quit);
      SCOPED_TRACE(std::string(quit.name) + ", run " + std::to_string(run) + ", after " + std::to_string(delay) +
                   " ms");
      ExpectQuitEnded(*session, quit);
      const DictionaryState state = StateOf(session->WorkDirectory());
      EXPECT_TRUE(state == before || state == whole.after) << "a mixture of the old and the new dictionary";
      undone += state == before;
    }
  }
  std::printf("the write took %lld ms; %d of %d quits undid it\n", whole.ms, undone, runs);
}

// A quit that surely comes before the commit, because another program is
// reading FIELD.DDF all the while, leaves the old dictionary, whichever
// attempt of the write or pause between them it meets.
TEST_P(CrashEditTest, AQuitBeforeTheCommitUndoesTheWrite) {
  const DictionaryState before = StateOf(pristine.path());
  for (const Quit& quit : kQuits) {
    SCOPED_TRACE(quit.name);
    auto session = StartEdit(pristine.path(), GetParam());
    const std::string journal = session->WorkDirectory() + "/FIELD.DDF-journal";
    Reading reading(session->WorkDirectory() + "/FIELD.DDF");
    session->Send("y");
    // The write's first change to FIELD.DDF: from now on it is under way,
    // and cannot commit while the reading lasts.
    auto begun = [&] {
      std::error_code error;
      const auto size = std::filesystem::file_size(journal, error);
      return !error && size > 0;
    };
    const auto deadline = Clock::now() + Millis(60000);
    while (!begun() && Clock::now() < deadline) session->Pump(Millis(2));
    ASSERT_TRUE(begun()) << "the write never began:\n" << session->Dump();
    SendQuit(*session, quit);
    ExpectQuitEnded(*session, quit);
    EXPECT_TRUE(StateOf(session->WorkDirectory()) == before) << "the write went on after the quit";
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, CrashEditTest, ::testing::Values(Edit::kUpdate, Edit::kRemoval),
                         [](const auto& info) { return info.param == Edit::kUpdate ? "Update" : "Removal"; });

}  // namespace
}  // namespace qw::e2e
