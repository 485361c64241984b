// Editors in processes of their own on one dictionary (three on files, four
// on the test server's tables when built with QW_EDITORS_ON_SERVER), each
// running a few hundred random picks from the file list, edits, changes of
// the header (C), updates and removals through the editor's own steps, with
// the others' writes landing in between: while one has the list or an edit
// open, another may remove or rename what it shows. The driver admits one
// commit at a time: each editor asks it just before it ends its
// transaction, so the driver knows the order the writes reached the files.
// After every commit the dictionary must hold its numbering and equal the
// committed writes replayed one after the other on a model, and a write
// that replaced or removed a definition must have loaded it as it stood, or
// have been written over it by a user who answered the question. Each
// editor checks its own steps as the user sees them: the list opens the
// definition under its bar (or says it is gone), and C takes a kept or a
// fresh description without a refusal.
//
// QW_RANDOM_SEED picks the seed (a fixed one by default) and QW_RANDOM_OPS
// the number of actions of each editor (300 by default, 150 on a server).
// The seed fixes each editor's choices; how their writes interleave follows
// the machine's timing, so one seed may meet a fault in one run and not the
// next.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "dictionary/dictionary_check.h"
#include "dictionary_model.h"
#include "editor_fixture.h"
#include "screen/keyboard.h"
#ifdef QW_EDITORS_ON_SERVER
#include "engine/server/server_engine.h"
#include "test_server.h"
#endif

namespace qw::testing {
namespace {

constexpr long kDefaultSeed = 20261221;
#ifdef QW_EDITORS_ON_SERVER
constexpr int kEditors = 4;
constexpr long kDefaultActions = 150;
// The longest moment a user thinks at the list or an edit, in microseconds:
// long enough for others' commits, slower on a server, to land meanwhile.
constexpr int kThinkMicros = 20000;
#else
// Three, so that two can hold one definition open while the third removes it.
constexpr int kEditors = 3;
constexpr long kDefaultActions = 300;
constexpr int kThinkMicros = 3000;
#endif

// Every record of the dictionary file `name` in key-0 order, through the
// record manager installed (the engine of files, or a server's).
std::vector<std::string> WalkInstalled(const std::string& name) {
  std::vector<std::string> records;
  PositionBlock block = FreshBlock();
  if (OpenFile(block, name, kReadOnlyOpen) != 0) {
    ADD_FAILURE() << "cannot open " << name;
    return records;
  }
  std::string buffer(kWorkBufferLength, '\0');
  std::string key(24, '\0');
  for (Operation op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
    std::uint16_t length = kWorkBufferLength;
    if (CallRecordManager(op, block, buffer.data(), length, key, 0) != 0) break;
    records.push_back(buffer.substr(0, length));
  }
  CloseFile(block);
  return records;
}

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// One line to the driver, or from it.
void Say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) _exit(3);
    at += static_cast<std::size_t>(n);
  }
}

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its end; false once the other side is gone.
  bool Next(std::string& line) {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool HasLine() const { return pending_.find('\n') != std::string::npos; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string pending_;
};

// --- One editor, in a child process -----------------------------------------

class RandomEditor {
 public:
  RandomEditor(int index, std::uint64_t seed, int toDriver, int fromDriver)
      : index_(index), random_(seed), out_(toDriver), in_(fromDriver) {}

  // On a server: the connection of this editor's own.
  void Run(long actions, const std::string& conninfo) {
#ifdef QW_EDITORS_ON_SERVER
    engine::ServerEngine::Connected connected = engine::ServerEngine::Connect(conninfo);
    if (connected.engine == nullptr) {
      Say(out_, "X cannot connect: " + connected.message);
      return;
    }
    UseRecordEngine(std::move(connected.engine));
#else
    (void)conninfo;
#endif
    Run(actions);
  }

  void Run(long actions) {
    FakeClock clock;
    ScriptedKeyboard keys(clock);
    FakeDisplay display;
    FakeSpeaker speaker;
    SystemFiles files;
    Toolkit tk({&display, &keys, &clock, &speaker, &files});
    DictionaryAccess access(tk);
    DictionaryEditor editor(tk, access);
    editor_ = &editor;
    for (std::size_t n = 1; n <= 3; ++n) {
      FileSlot& slot = access.FileTable[n];
      std::string key = slot.name + '\0';
      if (CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0) != 0) {
        Say(out_, "X cannot open " + slot.name);
        return;
      }
    }
    // Just before a write commits it waits for the driver's word; a call
    // after that End means it failed, and the driver may admit the other.
    keys.OnCheckForEnd([&] {
      if (admitted_) {
        Say(out_, "A");
        admitted_ = false;
      }
      if (access.LastRequest().OpCode() != kOpEndTransaction) return;
      Say(out_, "E");
      std::string go;
      if (!in_.Next(go)) _exit(4);
      admitted_ = true;
    });
    // While the program waits for a key: the user at the list thinks a
    // moment (the others may write meanwhile), the bar is read while keys
    // are left to press, and any message box is noted.
    keys.OnWait([&] {
      if (pauseInList_) {
        pauseInList_ = false;
        std::this_thread::sleep_for(std::chrono::microseconds(Below(kThinkMicros)));
      }
      if (!keys.Empty()) bar_ = BarText();
      NoteBox();
    });
    keys_ = &keys;
    tk_ = &tk;
    for (long n = 0; n < actions; ++n) Action();
    std::ostringstream stats;
    stats << "S commits " << commits_ << ", refused as changed " << changed_ << ", as removed " << removed_
          << ", taken or busy " << refused_ << ", written over " << overwrites_ << " (stored anew " << storedAnew_ << ")" << ", picks of removed " << lostLoads_
          << ", C kept " << keptHeaders_ << ", C renamed " << renames_;
    Say(out_, stats.str());
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>{0, n - 1}(random_); }

  std::string UniqueName(const char* kind) {
    return std::string(kind) + " " + std::to_string(index_) + "-" + std::to_string(++names_);
  }

  void Action() {
    editor_->StartEditor();
    const std::vector<std::string> stored = WalkInstalled("FILE.DDF");
    const bool add = stored.size() < 3 || Below(4) == 0;
    if (add) {
      editor_->Editor.FileId = 0;
      // Now and then a description the other editor may take first.
      editor_->Editor.FileName = Padded(Below(3) == 0 ? "COMMON " + std::to_string(Below(4)) : UniqueName("NEW"), 20);
      editor_->Editor.FileLoc = Padded("new.dat", 60);
      editor_->Editor.FileFlags = 0;
      editor_->Editor.FileReserved = "reserved__";
      const int count = 1 + Below(4);
      for (int i = 1; i <= count; ++i) editor_->Editor.Line(i) = NewLine();
      editor_->Editor.NumLines = static_cast<std::int16_t>(count);
    } else if (!PickFromList(stored.size())) {
      return;
    }
    // The user thinks a moment: the others may write meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(Below(kThinkMicros)));
    const bool remove = !add && stored.size() >= 6 && Below(3) == 0;
    if (!remove && !add && Below(3) == 0 && !ChangeHeader()) return;
    if (!remove) EditLines();
    if (!remove && Below(3) == 0) AddKey();

    for (int round = 0; round < 2; ++round) {
      const std::string loaded = editor_->Editor.LoadedRecord.empty() ? std::string() : editor_->Editor.LoadedRecord.substr(2, 20);
      const EditorState edit = editor_->Editor;
      // Y to the question too, when it is asked.
      keys_->Type("y");
      const EditorStep next = remove ? editor_->RemoveDefinition() : editor_->UpdateDefinition();
      const bool committed = admitted_ && editor_->access.LastRequest().OpCode() == kOpEndTransaction &&
                             editor_->access.LastStatus() == status::kOk;
      if (admitted_ && !committed) Say(out_, "A");
      admitted_ = false;
      if (committed) {
        ++commits_;
        if (round == 1) ++overwrites_;
        if (edit.RemovedElsewhere && !remove) ++storedAnew_;
        // Once found removed, the edit is stored anew (a removal has
        // nothing left to do), whatever holds its loaded description now.
        Report(remove, edit.RemovedElsewhere ? std::string() : loaded, edit.ChangedElsewhere, edit);
        return;
      }
      // A key on a deleted line is refused on the key screen.
      if (next != EditorStep::kCommandPrompt && next != EditorStep::kKeyScreen) {
        Say(out_, "X the write ended without a commit, step " + std::to_string(static_cast<int>(next)));
        return;
      }
      if (!editor_->Editor.ChangedElsewhere || next == EditorStep::kKeyScreen) {
        ++refused_;  // the description was taken, the dictionary stayed busy, or a key lost its line
        return;
      }
      ++(editor_->Editor.RemovedElsewhere ? removed_ : changed_);
      if (round == 0 && Below(3) == 0) return;  // left as it is
      // The user reads the message before answering, for long enough that
      // another user holding the same definition meets the same change and
      // may write over it too.
      std::this_thread::sleep_for(std::chrono::microseconds(Below(6 * kThinkMicros)));
    }
  }

  // The 20 characters under the list's bar: its hidden cursor waits at the
  // start of the bar's line.
  std::string BarText() const {
    std::string text;
    const std::int16_t row = CursorRow(*tk_), column = CursorColumn(*tk_);
    for (std::int16_t c = column; c < column + 20 && c <= 80; ++c) text += static_cast<char>(CellChar(*tk_, row, c));
    return text;
  }

  // The message box on the screen now, if there is one: its sides are the
  // two double bars on row 12 in the alert colour.
  void NoteBox() {
    std::vector<std::int16_t> sides;
    for (std::int16_t column = 1; column <= 80; ++column) {
      if (CellChar(*tk_, 12, column) == 186 && CellAttr(*tk_, 12, column) == 0x4C) sides.push_back(column);
    }
    if (sides.size() != 2) return;
    std::string text;
    for (std::int16_t c = static_cast<std::int16_t>(sides[0] + 1); c < sides[1]; ++c) {
      text += static_cast<char>(CellChar(*tk_, 12, c));
    }
    if (boxes_.empty() || boxes_.back() != text) boxes_.push_back(text);
  }

  std::string Boxes() const {
    std::string text;
    for (const std::string& box : boxes_) text += "[" + box + "]";
    return text;
  }

  // Picks an entry of the file list by Down and Enter, the user pausing
  // once while the list shows. The definition loaded must be the one the
  // bar showed; one gone meanwhile is said as removed or renamed. False
  // when nothing was loaded.
  bool PickFromList(std::size_t stored) {
    // Half the picks among the first three, so that editors often hold one
    // definition at once.
    const std::size_t reach = std::min<std::size_t>(stored, Below(2) == 0 ? 3 : 14);
    std::vector<std::string> script(static_cast<std::size_t>(1 + Below(static_cast<int>(reach))), kDown);
    script.push_back(kEnterKey);
    TypeScript(*keys_, 10, script);
    bar_.clear();
    boxes_.clear();
    pauseInList_ = true;
    EditorStep step = EditorStep::kStartEditor;
    try {
      step = editor_->SelectDefinition();
    } catch (const ScriptExhausted&) {
      Say(out_, "X the pick of " + Printable(bar_) + " wanted more keys, boxes " + Boxes());
      return false;
    }
    pauseInList_ = false;
    if (step == EditorStep::kEnterHeader && !editor_->Editor.LoadedRecord.empty()) {
      const std::string loaded = editor_->Editor.LoadedRecord.substr(2, 20);
      if (loaded != bar_) {
        Say(out_, "X the list showed " + Printable(bar_) + " and opened " + Printable(loaded) + ", boxes " + Boxes());
        return false;
      }
      return true;
    }
    const bool told = boxes_.size() == 1 && (boxes_[0].find(kRemovedElsewhere) != std::string::npos ||
                                            boxes_[0].find("DICTIONARY IN USE") != std::string::npos);
    if (step != EditorStep::kStartEditor || !told) {
      Say(out_, "X the pick of " + Printable(bar_) + " came to step " + std::to_string(static_cast<int>(step)) +
                    ", boxes " + Boxes());
      return false;
    }
    ++lostLoads_;  // removed or renamed since the list was read
    return false;
  }

  // C on the loaded definition: the description kept (Enter) or a new one
  // no other definition has, the location kept or new. Neither is refused,
  // whatever the others wrote since the load. False when it was.
  bool ChangeHeader() {
    EditorState& e = editor_->Editor;
    const bool keep = Below(2) == 0;
    const std::string name = keep ? Padded(e.FileName, 20) : Padded(UniqueName("RENAMED"), 20);
    const std::string location = Below(2) == 0 ? Padded(e.FileLoc, 60) : Padded(UniqueName("loc"), 60);
    std::vector<std::string> script;
    if (!keep) script.push_back(Trim(name));
    script.push_back(kEnterKey);
    if (location != Padded(e.FileLoc, 60)) script.push_back(Trim(location));
    script.push_back(kEnterKey);
    TypeScript(*keys_, 10, script);
    boxes_.clear();
    EditorStep step = EditorStep::kStartEditor;
    try {
      step = editor_->EnterHeader(true);
    } catch (const ScriptExhausted&) {
      step = EditorStep::kStartEditor;
    }
    if (step != EditorStep::kHandOver || !keys_->Empty() || !boxes_.empty() || Padded(e.FileName, 20) != name ||
        Padded(e.FileLoc, 60) != location) {
      Say(out_, std::string("X C with the description ") + (keep ? "kept" : "changed") + " to " + Printable(name) +
                    " was not taken: step " + std::to_string(static_cast<int>(step)) + ", boxes " + Boxes());
      return false;
    }
    ++(keep ? keptHeaders_ : renames_);
    return true;
  }

  FieldLine NewLine() {
    return {UniqueName("F"), static_cast<std::int16_t>(Below(14)), static_cast<std::int16_t>(1 + Below(40)),
            static_cast<std::int16_t>(Below(3)), 0};
  }

  // A key on a named line, as the key screen adds one: the next key number,
  // part 0.
  void AddKey() {
    EditorState& e = editor_->Editor;
    if (e.NumLines == 0 || e.UnloadedFields > 0) return;
    FieldLine& line = e.Line(1 + Below(e.NumLines));
    if (line.Name.find_first_not_of(" ") == std::string::npos) return;
    if (line.Tag == 0) line.Tag = e.NextTag++;
    std::int16_t number = 0;
    for (const KeySegment& key : e.Keys) number = std::max<std::int16_t>(number, static_cast<std::int16_t>(key.Number + 1));
    e.Keys.push_back({number, 0, line.Tag, static_cast<std::uint16_t>(Below(64))});
    e.KeysChanged = true;
  }

  void EditLines() {
    const int edits = 1 + Below(3);
    for (int e = 0; e < edits; ++e) {
      std::int16_t& count = editor_->Editor.NumLines;
      const int at = 1 + Below(count);
      switch (Below(5)) {
        case 0: editor_->Editor.Line(at).Name = UniqueName("R"); break;
        case 1: editor_->Editor.Line(at).Size = static_cast<std::int16_t>(1 + Below(40)); break;
        case 2:
          if (count < MaxLines) editor_->Editor.Line(++count) = NewLine();
          break;
        case 3:
          if (count > 1) {
            for (int i = at; i < count; ++i) editor_->Editor.Line(i) = editor_->Editor.Line(i + 1);
            editor_->Editor.Line(count--) = FieldLine{};
          }
          break;
        case 4: editor_->Editor.FileLoc = Padded(UniqueName("loc"), 60); break;
      }
    }
  }

  // The committed write, for the driver's model: U or R, the description
  // it was loaded under ("-" for a new one), whether the user answered the
  // question of a change by another user (1) or not (0), the header and the
  // lines; after a "|", the records as loaded.
  void Report(bool remove, const std::string& loaded, bool answered, const EditorState& edit) {
    std::string line = std::string("C ") + (remove ? "R " : "U ") + (loaded.empty() ? "-" : Hex(loaded));
    line += answered ? " 1" : " 0";
    const FileRecordBuffer header = PackFileRecord(edit);
    line += " " + Hex(std::string(header.begin(), header.end()));
    for (std::int16_t i = 1; i <= edit.NumLines; ++i) {
      const FieldLine& l = edit.Line(i);
      const FieldRecordBuffer field = PackFieldRecord({0, 0, l.Name, l.DataType, 0, l.Size, l.Decimals, 0});
      line += " " + Hex(std::string(field.begin(), field.end()));
    }
    line += " |";
    if (!edit.LoadedRecord.empty()) line += " " + Hex(edit.LoadedRecord);
    for (const FieldRecordBuffer& field : edit.LoadedFields) line += " " + Hex(std::string(field.begin(), field.end()));
    Say(out_, line);
  }

  int index_;
  std::mt19937_64 random_;
  int out_;
  LineReader in_;
  ScriptedKeyboard* keys_ = nullptr;
  Toolkit* tk_ = nullptr;
  DictionaryEditor* editor_ = nullptr;
  bool admitted_ = false;  // told to commit, End not yet answered
  bool pauseInList_ = false;  // the user is to pause at the list's next wait
  std::string bar_;  // what the list's bar showed at the last wait with keys to come
  std::vector<std::string> boxes_;  // the message boxes seen since the last step began
  int names_ = 0;
  long commits_ = 0, changed_ = 0, removed_ = 0, refused_ = 0, overwrites_ = 0, storedAnew_ = 0, lostLoads_ = 0, keptHeaders_ = 0,
       renames_ = 0;
};

// --- The driver ------------------------------------------------------------------

// A committed write as reported: what it stores, and what it had loaded.
struct CommittedWrite {
  std::string kind;      // U or R
  std::string loaded;    // the description loaded; empty for one stored anew
  bool answered = false;  // the user chose to write over another user's change
  std::string header;    // hex
  std::vector<std::string> fields;  // hex
  std::string loadedRecord;         // as loaded, with its ids; empty for a new one
  std::vector<std::string> loadedFields;
};

CommittedWrite ParseWrite(const std::string& line) {
  std::istringstream in(line);
  CommittedWrite write;
  std::string tag, loaded, answered;
  in >> tag >> write.kind >> loaded >> answered >> write.header;
  write.loaded = loaded == "-" ? std::string() : Unhex(loaded);
  write.answered = answered == "1";
  std::string hex;
  while (in >> hex && hex != "|") write.fields.push_back(hex);
  if (in >> hex) write.loadedRecord = Unhex(hex);
  while (in >> hex) write.loadedFields.push_back(Unhex(hex));
  return write;
}

// A write may replace or remove only what its user loaded, but for the
// ids and file numbers others' renumbering moves, unless the user answered
// the question of another user's change: nobody's acknowledged write is
// lost to a user who never saw it.
::testing::AssertionResult ReplacesWhatItLoaded(DictionaryModel& model, const CommittedWrite& write) {
  if (write.loaded.empty() || write.answered) return ::testing::AssertionSuccess();
  const ModelDefinition* now = model.Find(write.loaded);
  if (now == nullptr) return ::testing::AssertionFailure() << "its definition was gone, and nobody asked";
  bool same = now->record.substr(2) == write.loadedRecord.substr(2) && now->fields.size() == write.loadedFields.size();
  for (std::size_t i = 0; same && i < now->fields.size(); ++i) {
    same = now->fields[i].substr(4) == write.loadedFields[i].substr(4);
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "it went over a definition another user changed since its load, unasked";
}

// Applies a committed write as reported to the model.
void Replay(DictionaryModel& model, const CommittedWrite& write) {
  if (write.kind == "R") {
    model.Remove(write.loaded);
    return;
  }
  const FileRecordValues values = UnpackFileRecord(RecordBuffer<kFileRecordLength>(Unhex(write.header)));
  std::vector<FieldLine> lines;
  for (const std::string& hex : write.fields) {
    const FieldRecordValues f = UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(Unhex(hex)));
    lines.push_back({f.Name, f.DataType, f.Size, f.Dec, 0});
  }
  model.Update(write.loaded, values, lines);
}

class TwoEditorsTest : public EditorTest {};

TEST_F(TwoEditorsTest, InterleavedWritesEqualTheirReplayInCommitOrder) {
  const auto seed = static_cast<std::uint64_t>(FromEnvironment("QW_RANDOM_SEED", kDefaultSeed));
  const long actions = FromEnvironment("QW_RANDOM_OPS", kDefaultActions);
  SCOPED_TRACE("QW_RANDOM_SEED=" + std::to_string(seed));
  std::printf("seed %llu, %ld actions per editor (QW_RANDOM_SEED, QW_RANDOM_OPS)\n",
              static_cast<unsigned long long>(seed), actions);
  // The children open the files themselves.
  for (std::size_t n = 1; n <= 3; ++n) {
    std::string key;
    std::uint16_t length = 0;
    CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
  }
  std::string conninfo;
#ifdef QW_EDITORS_ON_SERVER
  if (!TestServerAvailable()) GTEST_SKIP() << "no test server: run through ctest";
  TestSchema schema;
  conninfo = schema.Conninfo();
  UseRecordEngine(schema.Connect());
  for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access, n);
  OpenAll();
  for (std::int16_t n = 1; n <= 3; ++n) SeedDictionaryFile(access, n);
  for (std::size_t n = 1; n <= 3; ++n) {
    std::string key;
    std::uint16_t length = 0;
    CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
  }
  // A child must not use its parent's session: the driver's goes before
  // the fork and comes back after.
  UseRecordEngine(nullptr);
#endif

  struct Child {
    pid_t pid = -1;
    int toChild = -1;
    std::unique_ptr<LineReader> from;
    bool done = false;
    // A run that failed half-way leaves no editor behind.
    ~Child() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } children[kEditors];
  for (int k = 0; k < kEditors; ++k) {
    int down[2], up[2];
    ASSERT_EQ(pipe(down), 0);
    ASSERT_EQ(pipe(up), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      try {
        RandomEditor(k, seed * 2 + static_cast<std::uint64_t>(k), up[1], down[0]).Run(actions, conninfo);
      } catch (const ProgramEnd& end) {
        Say(up[1], "X the editor ended with status " + std::to_string(end.status));
        _exit(5);
      } catch (...) {
        Say(up[1], "X the editor failed");
        _exit(5);
      }
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    children[k].pid = pid;
    children[k].toChild = down[1];
    children[k].from = std::make_unique<LineReader>(up[0]);
  }
#ifdef QW_EDITORS_ON_SERVER
  UseRecordEngine(schema.Connect());
  const DictionaryPlace place = DictionaryPlace::Server(conninfo);
  const std::vector<std::string> seededIndex = WalkInstalled("INDEX.DDF");
#else
  const DictionaryPlace place = DictionaryPlace::Directory(".");
#endif
  DictionaryModel model = DictionaryModel::Read(WalkInstalled);
  auto allDone = [&] {
    for (const Child& child : children) {
      if (!child.done) return false;
    }
    return true;
  };

  long commits = 0;
  int admitted = -1;  // the editor allowed to commit now
  const auto start = std::chrono::steady_clock::now();
  while (!allDone()) {
    // One line at a time from whichever editor has one; while one is
    // admitted, only it is heard.
    int from = -1;
    for (int k = 0; k < kEditors && from < 0; ++k) {
      if (!children[k].done && children[k].from->HasLine() && (admitted < 0 || admitted == k)) from = k;
    }
    if (from < 0) {
      pollfd fds[kEditors];
      int count = 0, which[kEditors];
      for (int k = 0; k < kEditors; ++k) {
        if (children[k].done || (admitted >= 0 && admitted != k)) continue;
        fds[count] = {children[k].from->fd(), POLLIN, 0};
        which[count++] = k;
      }
      ASSERT_GT(poll(fds, static_cast<nfds_t>(count), 60'000), 0) << "the editors went quiet";
      for (int i = 0; i < count && from < 0; ++i) {
        if (fds[i].revents != 0) from = which[i];
      }
    }
    Child& child = children[from];
    std::string line;
    if (!child.from->Next(line)) {
      child.done = true;
      ADD_FAILURE() << "editor " << from << " ended early";
      if (admitted == from) admitted = -1;
      continue;
    }
    if (line == "E") {
      admitted = from;
      Say(child.toChild, "g");
      continue;
    }
    if (admitted == from) admitted = -1;
    if (line == "A") continue;  // its End failed: nothing committed
    if (line.rfind("C ", 0) == 0) {
      // Nothing else can commit until this editor is admitted again.
      ++commits;
      const CommittedWrite write = ParseWrite(line);
      ASSERT_TRUE(ReplacesWhatItLoaded(model, write)) << "editor " << from << ", commit " << commits << ": " << line;
      Replay(model, write);
      const CheckFindings found = CheckDictionaryAndKeys(place);
      ASSERT_EQ(found.faults, std::vector<std::string>{}) << "after commit " << commits;
      ASSERT_EQ(found.staleSegments, std::vector<std::string>{}) << "every key on its field after commit " << commits;
      ASSERT_TRUE(model.Matches()) << "after commit " << commits << ": " << line;
    } else if (line.rfind("S ", 0) == 0) {
      std::printf("editor %d: %s\n", from, line.c_str() + 2);
      child.done = true;
    } else {
      ADD_FAILURE() << "editor " << from << ": " << line;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (Child& child : children) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(child.toChild);
  }
  std::printf("%ld commits in %.1f s; %zu definitions, %zu field records at the end\n", commits, seconds,
              model.definitions.size(), model.FieldRecords().size());
  EXPECT_TRUE(model.Matches());
#ifdef QW_EDITORS_ON_SERVER
  EXPECT_EQ(DictionaryModel::Read(WalkInstalled).stale, std::vector<std::string>{})
      << "every key segment follows its field";
  UseRecordEngine(nullptr);
#else
  EXPECT_EQ(DictionaryFaults(), std::vector<std::string>{}) << "every key segment follows its field";
#endif
}

}  // namespace
}  // namespace qw::testing
