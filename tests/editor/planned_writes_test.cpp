// The planned update and removal on random edits, checked by meaning: after
// every write FILE.DDF and FIELD.DDF hold what the dictionary model
// (dictionary_model.h) worked out, and INDEX.DDF its key segments, stale
// ones that another tool leaves among them still naming what they named
// and still stale. On both engines: the files of this machine, and tables
// of the test server.
//
// QW_RANDOM_SEED picks the seed (a fixed one by default) and QW_RANDOM_OPS
// the number of writes (200 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "dictionary/dictionary_check.h"
#include "dictionary/seeding.h"
#include "dictionary/statuses.h"
#include "dictionary_model.h"
#include "editor/writes.h"
#include "engine_backends.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Loads definition `id` into `editor` as the editor's load does, by the
// description it has now, with its key segments; false when there is none.
bool Load(DictionaryAccess& access, DefinitionWrites& writes, EditorState& editor, std::int16_t id) {
  if (writes.Request(kFileDdf, kOpGetEqual, 0, Le16Bytes(id)) != status::kOk) return false;
  const std::string description = UnpackFileRecord(access.XFileRecord).FileName;
  FileRecordBuffer record;
  std::vector<FieldRecordBuffer> fields;
  if (writes.ReadDefinition(description, record, fields, &editor.LoadedKeys) != ReadResult::kOk) return false;
  static_cast<FileRecordValues&>(editor) = UnpackFileRecord(record);
  editor.LoadedRecord.assign(record.begin(), record.end());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldRecordValues values = UnpackFieldRecord(fields[i]);
    editor.Line(static_cast<int>(i) + 1) = {values.Name, values.DataType, values.Size, values.Dec, values.Id, values.Id};
  }
  editor.NumLines = static_cast<std::int16_t>(fields.size());
  if (!fields.empty()) {
    editor.FirstFieldId = GetLe16(fields.front().data());
    editor.LastFieldId = GetLe16(fields.back().data());
  }
  editor.LoadedFields = std::move(fields);
  return true;
}

template <class B>
class PlannedWritesTest : public ToolkitTest {
 protected:
  void SetUp() override {
    if (!B::Available()) GTEST_SKIP() << "no test server: run through ctest";
    tk.platform.files = &systemFiles;
    if constexpr (B::kServer) {
      schema_ = std::make_unique<TestSchema>();
      UseRecordEngine(schema_->Connect());
    }
    for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access_, n);
    for (std::size_t n = 1; n <= 3; ++n) {
      FileSlot& slot = access_.FileTable[n];
      slot.positionBlock.fill(' ');
      std::string key = slot.name + '\0';
      ASSERT_EQ(CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, kNormalOpen), 0);
    }
    for (std::int16_t n = 1; n <= 3; ++n) SeedDictionaryFile(access_, n);
    model_ = DictionaryModel::Read([this](const std::string& name) { return WalkFile(name, 0); });
  }
  void TearDown() override {
    if (!B::Available()) return;
    for (std::size_t n = 1; n <= 3; ++n) {
      std::string key;
      std::uint16_t length = 0;
      CallRecordManager(kOpClose, access_.FileTable[n].positionBlock, nullptr, length, key, 0);
    }
    UseRecordEngine(nullptr);
  }

  // Every record of the dictionary file `name` in the order of key `key`,
  // through its slot.
  std::vector<std::string> WalkFile(const std::string& name, std::int16_t key) {
    std::vector<std::string> records;
    for (std::size_t n = 1; n <= 3; ++n) {
      if (access_.FileTable[n].name != name) continue;
      std::string buffer(kWorkBufferLength, '\0');
      std::string keyBuffer(24, '\0');
      for (Operation op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
        std::uint16_t length = kWorkBufferLength;
        if (CallRecordManager(op, access_.FileTable[n].positionBlock, buffer.data(), length, keyBuffer, key) != 0) break;
        records.push_back(buffer.substr(0, length));
      }
    }
    return records;
  }

  // Writes the edit of definition `id` (0: a new one), or its removal,
  // and the model's account of it; `between` runs after the load, as
  // another user's write would. Then the files must hold the model, keys
  // included.
  template <typename Edit>
  void Write(std::int16_t id, bool remove, Edit edit, const std::function<void()>& between = {}) {
    // The model, as the files hold it, takes the ids that the lines load
    // with and its keys follow by (the files held the model after the last
    // write, keys included).
    model_ = DictionaryModel::Read(model_.walk);
    EditorState editor;
    DefinitionWrites writes(editor, access_);
    if (id != 0) {
      ASSERT_TRUE(Load(this->access_, writes, editor, id));
    }
    edit(editor);
    if (between) between();
    const EditorState edited = editor;
    const WriteResult result = remove ? writes.WriteRemoval() : writes.WriteUpdate();
    // Fresh names everywhere, and another user's renumbering is no
    // conflict: every write goes through.
    ASSERT_TRUE(result.written) << result.message;
    EXPECT_EQ(result.message, "");
    const std::string loaded = edited.LoadedRecord.empty() ? std::string() : edited.LoadedRecord.substr(2, 20);
    if (remove) {
      model_.Remove(loaded);
    } else {
      std::vector<FieldLine> lines;
      for (int n = 1; n <= edited.NumLines; ++n) lines.push_back(edited.Line(n));
      model_.Update(loaded, edited, lines);
    }
    ASSERT_TRUE(model_.Matches());
    ASSERT_TRUE(model_.KeysMatch());
    // None became a key of a definition: the check finds every one.
    ASSERT_EQ(CheckDictionaryAndKeys(Place()).staleSegments.size(), model_.staleKeys.size());
  }

  DictionaryPlace Place() const {
    return B::kServer ? DictionaryPlace::Server(schema_->Conninfo()) : DictionaryPlace::Directory(".");
  }

  // Another tool's segment, written straight into INDEX.DDF.
  void LeaveSegment(const IndexRecordValues& segment) {
    ASSERT_EQ(Insert(access_.FileTable[kIndexDdf].positionBlock, IndexRecord(segment)), 0);
  }

  std::int16_t Definitions() { return static_cast<std::int16_t>(WalkFile("FILE.DDF", 0).size()); }

  InWorkDir work_;
  SystemFiles systemFiles;
  std::unique_ptr<TestSchema> schema_;
  DictionaryAccess access_{tk};
  DictionaryModel model_;
};

using Backends = ::testing::Types<SqliteBackend, ServerBackend>;
TYPED_TEST_SUITE(PlannedWritesTest, Backends, BackendNames);

// A stored definition without fields (another tool left it so) takes its
// new lines where the next definition's block starts. On key 1 the records
// of one file stand in the record manager's order, not by field id: after a
// growing block moved the next definition's fields (highest id first) the
// first of them there is not its lowest.
TYPED_TEST(PlannedWritesTest, LinesOfAStoredDefinitionWithoutFieldsGoBeforeTheNextBlock) {
  auto newDefinition = [](const std::string& name, int count) {
    return [name, count](EditorState& e) {
      e.FileName = Padded(name, 20);
      e.FileLoc = Padded("loc", 64);
      e.FileReserved = "reserved__";
      for (int i = 1; i <= count; ++i) e.Line(i) = {name + std::to_string(i), 0, 2, 0, 0};
      e.NumLines = static_cast<std::int16_t>(count);
    };
  };
  auto appendLines = [](const std::string& name, int count) {
    return [name, count](EditorState& e) {
      for (int i = 1; i <= count; ++i) {
        ++e.NumLines;
        e.Line(e.NumLines) = {name + std::to_string(i), 0, 3, 0, 0};
      }
    };
  };
  this->Write(0, false, newDefinition("EMPTY", 1));  // file 4
  this->Write(0, false, newDefinition("NEXT", 4));   // file 5
  this->Write(0, false, newDefinition("LAST", 2));   // file 6
  // Another tool takes EMPTY's field away and leaves the ids dense.
  DictionaryModel untidy = DictionaryModel::Read(this->model_.walk);
  untidy.Find("EMPTY")->fields.clear();
  untidy.Write();
  ASSERT_TRUE(untidy.Matches());
  // X$Index (file 3) grows: the fields of NEXT and LAST move up.
  this->Write(3, false, appendLines("GROWN", 3));

  // What the fault needs: on key 1 NEXT's first record is not its lowest id.
  int lowest = 0, firstOnKeyOne = 0;
  for (const std::string& r : this->WalkFile("FIELD.DDF", 1)) {
    if (GetLe16(r.data() + 2) == 5 && firstOnKeyOne == 0) firstOnKeyOne = GetLe16(r.data());
  }
  for (const std::string& r : this->WalkFile("FIELD.DDF", 0)) {
    if (GetLe16(r.data() + 2) == 5 && lowest == 0) lowest = GetLe16(r.data());
  }
  ASSERT_NE(firstOnKeyOne, lowest) << "NEXT's fields stand in id order on key 1: the case is not made";

  // Write checks the files against the model: EMPTY's block between
  // X$Index's and NEXT's, every id dense.
  EditorState probe;
  DefinitionWrites reader(probe, this->access_);
  ASSERT_TRUE(Load(this->access_, reader, probe, 4));
  ASSERT_EQ(probe.NumLines, 0);
  this->Write(4, false, appendLines("MINE", 2));
  EXPECT_EQ(CheckDictionary(this->Place()), std::vector<std::string>{});
}

TYPED_TEST(PlannedWritesTest, RandomEditsLeaveWhatTheModelWorksOut) {
  const auto seed = static_cast<std::uint64_t>(FromEnvironment("QW_RANDOM_SEED", 20261221));
  const long writes = FromEnvironment("QW_RANDOM_OPS", 200);
  SCOPED_TRACE("QW_RANDOM_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  int names = 0;
  auto freshLine = [&] {
    return FieldLine{"F" + std::to_string(++names), static_cast<std::int16_t>(below(14)),
                     static_cast<std::int16_t>(1 + below(30)), 0, 0};
  };
  // Grows, shrinks or renames the lines: the same for both copies once
  // drawn.
  auto drawEdit = [&](std::int16_t numLines) {
    const int kind = below(4);
    std::vector<int> keep;
    std::vector<FieldLine> added;
    for (int i = 1; i <= numLines; ++i) {
      if (!(kind == 0 && below(3) == 0)) keep.push_back(i);
    }
    if (keep.empty() || kind == 1) {
      for (int n = 1 + below(kind == 1 ? 25 : 3); n > 0; --n) added.push_back(freshLine());
    }
    const bool rename = kind == 2;
    const int at = keep.empty() ? 0 : below(static_cast<int>(keep.size()) + 1);
    const std::string renamed = "R" + std::to_string(++names);
    return [keep, added, rename, at, renamed](EditorState& e) {
      std::vector<FieldLine> next;
      for (std::size_t i = 0; i < keep.size(); ++i) {
        if (static_cast<int>(i) == at) next.insert(next.end(), added.begin(), added.end());
        next.push_back(e.Line(keep[i]));
      }
      if (at >= static_cast<int>(keep.size())) next.insert(next.end(), added.begin(), added.end());
      if (rename && !next.empty()) next.front().Name = renamed;
      for (std::size_t i = 0; i < next.size(); ++i) e.Line(static_cast<int>(i) + 1) = next[i];
      e.NumLines = static_cast<std::int16_t>(next.size());
    };
  };

  // Stale segments as another tool leaves them: filed under a definition
  // and naming another's field, filed under a file past the last (one
  // removed, or not added yet) on any field or one past the last, and under
  // file ids no definition ever has (0, and -1, which key 0 holds as the
  // highest).
  auto leaveStale = [&] {
    const int files = this->Definitions();
    const int fields = static_cast<int>(this->WalkFile("FIELD.DDF", 0).size());
    const auto number = static_cast<std::int16_t>(100 + below(20));
    auto field = [&](int most) { return static_cast<std::int16_t>(1 + below(most)); };
    IndexRecordValues segment{0, 0, number, 0, static_cast<std::int16_t>(below(64))};
    switch (below(4)) {
      case 0: {
        // Under a definition, on a field that is not its own.
        const std::vector<std::string> all = this->WalkFile("FIELD.DDF", 0);
        const std::string& other = all[static_cast<std::size_t>(below(fields))];
        segment.Field = static_cast<std::int16_t>(GetLe16(other.data()));
        const int owner = GetLe16(other.data() + 2);
        if (files < 2) return;
        segment.File = static_cast<std::int16_t>(1 + (owner + below(files - 1)) % files);
        break;
      }
      case 1: segment.File = static_cast<std::int16_t>(files + 1 + below(3)); segment.Field = field(fields); break;
      case 2: segment.File = static_cast<std::int16_t>(files + 1 + below(3)); segment.Field = field(fields + 3); break;
      default: segment.File = static_cast<std::int16_t>(below(2) == 0 ? 0 : -1); segment.Field = field(fields); break;
    }
    this->LeaveSegment(segment);
  };
  for (int n = 0; n < 6; ++n) leaveStale();

  for (long n = 0; n < writes && !::testing::Test::HasFatalFailure(); ++n) {
    const std::int16_t count = this->Definitions();
    const int action = below(10);
    SCOPED_TRACE("write " + std::to_string(n) + ", action " + std::to_string(action));
    if (below(8) == 0) leaveStale();
    if (action < 2 || count < 3) {
      // A new definition.
      const std::string name = "DEF" + std::to_string(++names);
      std::vector<FieldLine> lines;
      for (int k = 1 + below(20); k > 0; --k) lines.push_back(freshLine());
      this->Write(0, false, [&](EditorState& e) {
        e.FileName = Padded(name, 20);
        e.FileLoc = Padded("loc", 64);
        e.FileReserved = "reserved__";
        for (std::size_t i = 0; i < lines.size(); ++i) e.Line(static_cast<int>(i) + 1) = lines[i];
        e.NumLines = static_cast<std::int16_t>(lines.size());
      });
    } else if (action < 4 && count > 6) {
      this->Write(static_cast<std::int16_t>(1 + below(count)), true, [](EditorState&) {});
    } else {
      const auto id = static_cast<std::int16_t>(1 + below(count));
      std::function<void()> between;
      if (action == 9) {
        // Another user removes a definition first: this one's ids move.
        const auto other = static_cast<std::int16_t>(1 + below(count));
        if (other != id) {
          between = [this, other] { this->Write(other, true, [](EditorState&) {}); };
        }
      }
      EditorState probe;
      DefinitionWrites reader(probe, this->access_);
      ASSERT_TRUE(Load(this->access_, reader, probe, id));
      auto edit = drawEdit(probe.NumLines);
      this->Write(id, false, [&](EditorState& e) {
        edit(e);
        if (e.NumLines == 0) {
          e.Line(1) = {"ONLY", 0, 2, 0, 0};
          e.NumLines = 1;
        }
      }, between);
    }
  }
}

}  // namespace
}  // namespace qw::testing
