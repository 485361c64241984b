// The planned update and removal against the writes one request at a time
// (legacy_writes.h): the same random edits on two copies of a dictionary,
// one through each, must leave the same records in the same order on every
// key after every write, and on files the same rows under the same row ids. On both engines: the
// files of this machine, and tables of the test server.
//
// QW_RANDOM_SEED picks the seed (a fixed one by default) and QW_RANDOM_OPS
// the number of writes (200 by default).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>

#include "dictionary/seeding.h"
#include "editor/writes.h"
#include "engine_backends.h"
#include "fake_platform.h"
#include "legacy_writes.h"
#include "platform/system.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// The rows of a record file of this machine in the order they are stored,
// with their row ids: the same writes in the same order give the same.
std::string Rows(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, data FROM rec ORDER BY id", -1, &rows, nullptr) == SQLITE_OK) {
      while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(rows, 1));
        out += std::to_string(sqlite3_column_int64(rows, 0)) + ":" +
               Hex(std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(rows, 1)))) + "\n";
      }
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close(db);
  return out;
}

// One copy of the dictionary: its files named with `prefix`.
struct Copy {
  Copy(Toolkit& tk, const std::string& prefix) : access(tk) {
    for (std::size_t n = 1; n <= 3; ++n) access.FileTable[n].name = prefix + access.FileTable[n].name;
  }
  void CreateAndSeed() {
    for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access, n);
    for (std::size_t n = 1; n <= 3; ++n) {
      FileSlot& slot = access.FileTable[n];
      slot.positionBlock.fill(' ');
      std::string key = slot.name + '\0';
      ASSERT_EQ(CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0), 0);
    }
    for (std::int16_t n = 1; n <= 3; ++n) SeedDictionaryFile(access, n);
  }
  void Close() {
    for (std::size_t n = 1; n <= 3; ++n) {
      std::string key;
      std::uint16_t length = 0;
      CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
    }
  }
  // Every record of file n in the order of each of its keys.
  std::string Keys(std::size_t n) {
    FileSlot& slot = access.FileTable[n];
    std::string out;
    for (int key = 0; key < (n == 1 ? 2 : 4); ++key) {
      std::string buffer(kWorkBufferLength, '\0');
      std::string keyBuffer(24, '\0');
      for (std::int16_t op = kOpGetGreaterOrEqual;; op = kOpGetNext) {
        std::uint16_t length = kWorkBufferLength;
        if (CallRecordManager(op, slot.positionBlock, buffer.data(), length, keyBuffer, key) != 0) break;
        out += Hex(buffer.substr(0, length)) + "\n";
      }
      out += "--\n";
    }
    return out;
  }
  DictionaryAccess access;
};

// Loads definition `id` into `editor` as the editor's load does; false when
// there is none.
template <typename Writes>
bool Load(Writes& writes, EditorState& editor, std::int16_t id) {
  FileRecordBuffer record;
  std::vector<FieldRecordBuffer> fields;
  if (writes.ReadDefinition(Le16Bytes(id), record, fields) != ReadResult::kOk) return false;
  UnpackFileRecord(record, editor);
  editor.LoadedRecord.assign(record.begin(), record.end());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FieldRecordValues values;
    UnpackFieldRecord(fields[i], values);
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
    legacy_.CreateAndSeed();
    planned_.CreateAndSeed();
  }
  void TearDown() override {
    if (!B::Available()) return;
    legacy_.Close();
    planned_.Close();
    UseRecordEngine(nullptr);
  }

  // The same edit written by both; the outcomes and the copies compared.
  // `edit` changes the loaded (or new) definition; `stale` loads first and
  // lets another write land before this one.
  template <typename Edit>
  void Write(std::int16_t id, bool remove, Edit edit, const std::function<void()>& between = {}) {
    EditorState old, now;
    LegacyWrites oldWrites(old, legacy_.access);
    DefinitionWrites newWrites(now, planned_.access);
    if (id != 0) {
      ASSERT_TRUE(Load(oldWrites, old, id));
      ASSERT_TRUE(Load(newWrites, now, id));
      // The keys as loaded, which the write checks as it checks the fields.
      ASSERT_EQ(newWrites.ReadKeySegments(id, now.LoadedKeys, false), ReadResult::kOk);
    }
    edit(old);
    edit(now);
    if (between) between();
    const WriteResult a = remove ? oldWrites.WriteRemoval() : oldWrites.WriteUpdate();
    const WriteResult b = remove ? newWrites.WriteRemoval() : newWrites.WriteUpdate();
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.message, b.message);
    for (std::size_t n = 1; n <= 2; ++n) {
      ASSERT_EQ(legacy_.Keys(n), planned_.Keys(n)) << "file " << n;
      if constexpr (!B::kServer) {
        ASSERT_EQ(Rows(legacy_.access.FileTable[n].name), Rows(planned_.access.FileTable[n].name)) << "file " << n;
      }
    }
  }

  std::int16_t Definitions() {
    std::int16_t count = 0;
    std::string buffer(kFileRecordLength, '\0');
    std::string key(24, '\0');
    for (std::int16_t op = kOpGetGreaterOrEqual;; op = kOpGetNext, ++count) {
      std::uint16_t length = kFileRecordLength;
      if (CallRecordManager(op, planned_.access.FileTable[1].positionBlock, buffer.data(), length, key, 0) != 0) break;
    }
    return count;
  }

  InWorkDir work_;
  SystemFiles systemFiles;
  std::unique_ptr<TestSchema> schema_;
  Copy legacy_{tk, "A_"};
  Copy planned_{tk, "B_"};
};

using Backends = ::testing::Types<SqliteBackend, ServerBackend>;
TYPED_TEST_SUITE(PlannedWritesTest, Backends, BackendNames);

TYPED_TEST(PlannedWritesTest, RandomEditsWriteWhatTheOneByOneWritesWrote) {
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

  for (long n = 0; n < writes && !::testing::Test::HasFatalFailure(); ++n) {
    const std::int16_t count = this->Definitions();
    const int action = below(10);
    SCOPED_TRACE("write " + std::to_string(n) + ", action " + std::to_string(action));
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
      DefinitionWrites reader(probe, this->planned_.access);
      ASSERT_TRUE(Load(reader, probe, id));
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
