// The dictionary as a list of definitions in file-id order, each its
// FILE.DDF record, its field records and the key segments on them, and the
// stale segments by what they name: what a sequence of updates and removals
// must leave, worked out apart from the editor's renumbering. It also
// writes a state into the files, as another program would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "test_files.h"

namespace qw::testing {

// A key segment on the field `field` (0-based) of its definition.
struct ModelKey {
  std::size_t field;
  IndexRecordValues segment;  // as read; its file and field are rewritten on output
};

// One of the ids of a stale segment, by what it names: a definition (by its
// description) or one of its fields (by its place), or else an id past the
// last (by how far past) or one that never names anything (below 1, or the
// 0 of a field a write deleted).
struct StaleId {
  std::string definition;  // blank-padded to 20; empty when it names none
  std::size_t place = 0;   // a field of `definition`: its place there
  int pastLast = 0;        // naming none: how far past the last id, when above 0
  int id = 0;              // naming none and not past the last: the id
};

// A key segment on no field of its file: another tool left it, and every
// write keeps it naming what it named, so that it stays stale.
struct StaleKey {
  IndexRecordValues segment;  // as read; its file and field are rewritten on output
  StaleId file, field;
};

struct ModelDefinition {
  std::string record;               // 97 bytes; its id is rewritten on output
  std::vector<std::string> fields;  // 32 bytes each; ids and file numbers rewritten
  std::vector<ModelKey> keys;
  std::string Name() const { return record.substr(2, 20); }
};

// Every record of a dictionary file in key-0 order, by its name.
using FileWalk = std::function<std::vector<std::string>(const std::string&)>;

class DictionaryModel {
 public:
  // The state of FILE.DDF and FIELD.DDF (files of the current directory, or
  // as `walk` reads them): each definition with its fields in field-id
  // order.
  static DictionaryModel Read(FileWalk walk = {}) {
    DictionaryModel model;
    if (walk) model.walk = std::move(walk);
    for (const std::string& record : model.walk("FILE.DDF")) model.definitions.push_back({record, {}, {}});
    for (const std::string& field : model.walk("FIELD.DDF")) {
      const int file = Id(field, 2);
      if (file >= 1 && file <= static_cast<int>(model.definitions.size())) {
        model.definitions[static_cast<std::size_t>(file - 1)].fields.push_back(field);
      }
    }
    for (const std::string& segment : model.walk("INDEX.DDF")) {
      const IndexRecordValues values = UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(segment));
      const int file = values.File, field = values.Field;
      bool placed = false;
      if (file >= 1 && file <= static_cast<int>(model.definitions.size())) {
        ModelDefinition& d = model.definitions[static_cast<std::size_t>(file - 1)];
        for (std::size_t k = 0; k < d.fields.size(); ++k) {
          if (Id(d.fields[k], 0) != field) continue;
          d.keys.push_back({k, values});
          placed = true;
          break;
        }
      }
      if (!placed) {
        model.stale.push_back(segment);
        model.staleKeys.push_back({values, model.FileNamed(file), model.FieldNamed(field)});
      }
    }
    return model;
  }

  // The definition described `name` (blank-padded to 20), or null.
  ModelDefinition* Find(const std::string& name) {
    for (ModelDefinition& d : definitions) {
      if (d.Name() == Padded(name, 20)) return &d;
    }
    return nullptr;
  }

  // What an update of the definition loaded as `loadedName` leaves: its
  // header and lines stored over it, or, when there is no such definition
  // (a new one, or one removed meanwhile), after the last. Lines get running
  // offsets and flags 0.
  void Update(const std::string& loadedName, const FileRecordValues& header, const std::vector<FieldLine>& lines) {
    const FileRecordBuffer packed = PackFileRecord(header);
    ModelDefinition definition{std::string(packed.begin(), packed.end()), {}, {}};
    std::int16_t offset = 0;
    for (const FieldLine& line : lines) {
      const FieldRecordBuffer field =
          PackFieldRecord({0, 0, line.Name, line.DataType, offset, line.Size, line.Decimals, 0});
      definition.fields.emplace_back(field.begin(), field.end());
      offset = static_cast<std::int16_t>(offset + line.Size);
    }
    ModelDefinition* stored = loadedName.empty() ? nullptr : Find(loadedName);
    if (stored != nullptr) {
      // Stale segments on its fields follow their lines too, or name no
      // field when the line is gone; those filed under it or on its fields
      // follow its description.
      const std::string name = Padded(loadedName, 20);
      for (StaleKey& key : staleKeys) {
        if (key.field.definition == name) {
          const int id = Id(stored->fields[key.field.place], 0);
          const auto line = std::find_if(lines.begin(), lines.end(),
                                         [&](const FieldLine& l) { return id != 0 && l.FieldId == id; });
          const auto place = static_cast<std::size_t>(line - lines.begin());
          key.field = line == lines.end() ? StaleId{} : StaleId{definition.Name(), place};
        }
        if (key.file.definition == name) key.file.definition = definition.Name();
      }
      // Keys follow their lines, by the id a line was loaded from.
      for (const ModelKey& key : stored->keys) {
        const int id = Id(stored->fields[key.field], 0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (id != 0 && lines[i].FieldId == id) definition.keys.push_back({i, key.segment});
        }
      }
      // The stored ids stay with the fields, so that a later update can
      // tell its lines apart.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].FieldId != 0) PutLe16(definition.fields[i].data(), lines[i].FieldId);
      }
      *stored = definition;
    } else {
      definitions.push_back(definition);
    }
  }

  void Remove(const std::string& name) {
    // Its stale segments go with it; one on its fields names no field.
    std::erase_if(staleKeys, [&](const StaleKey& key) { return key.file.definition == Padded(name, 20); });
    for (StaleKey& key : staleKeys) {
      if (key.field.definition == Padded(name, 20)) key.field = {};
    }
    definitions.erase(std::remove_if(definitions.begin(), definitions.end(),
                                     [&](const ModelDefinition& d) { return d.Name() == Padded(name, 20); }),
                      definitions.end());
  }

  // The records with dense ids: files 1..n, each definition's fields one
  // block, the blocks in file order.
  std::vector<std::string> FileRecords() const {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      records.push_back(Le16(static_cast<std::uint16_t>(i + 1)) + definitions[i].record.substr(2));
    }
    return records;
  }
  // Every definition's keys on its fields' ids, then the stale ones on the
  // ids of what they name, sorted.
  std::vector<std::string> SegmentRecords() const {
    std::vector<std::string> records;
    for (const StaleKey& key : staleKeys) {
      IndexRecordValues segment = key.segment;
      segment.File = static_cast<std::int16_t>(FileIdOf(key.file));
      segment.Field = static_cast<std::int16_t>(FieldIdOf(key.field));
      records.push_back(IndexRecord(segment));
    }
    int first = 1;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      for (const ModelKey& key : definitions[i].keys) {
        IndexRecordValues segment = key.segment;
        segment.File = static_cast<std::int16_t>(i + 1);
        segment.Field = static_cast<std::int16_t>(first + static_cast<int>(key.field));
        records.push_back(IndexRecord(segment));
      }
      first += static_cast<int>(definitions[i].fields.size());
    }
    std::sort(records.begin(), records.end());
    return records;
  }
  std::vector<std::string> FieldRecords() const {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      for (const std::string& field : definitions[i].fields) {
        records.push_back(Le16(static_cast<std::uint16_t>(records.size() + 1)) +
                          Le16(static_cast<std::uint16_t>(i + 1)) + field.substr(4));
      }
    }
    return records;
  }

  // Replaces every record of both files with this state in one transaction,
  // through opens of its own.
  void Write() const {
    PositionBlock files = FreshBlock(), fields = FreshBlock(), segments = FreshBlock();
    ASSERT_EQ(OpenFile(files, "FILE.DDF"), 0);
    ASSERT_EQ(OpenFile(fields, "FIELD.DDF"), 0);
    ASSERT_EQ(OpenFile(segments, "INDEX.DDF"), 0);
    ASSERT_EQ(Transaction(kOpBeginTransaction), 0);
    for (PositionBlock* block : {&files, &fields, &segments}) {
      while (Get(kOpGetLast, *block, 0, "  ").status == 0) ASSERT_EQ(Delete(*block), 0);
    }
    for (const std::string& record : FileRecords()) ASSERT_EQ(Insert(files, record), 0);
    for (const std::string& record : FieldRecords()) ASSERT_EQ(Insert(fields, record), 0);
    for (const std::string& record : SegmentRecords()) ASSERT_EQ(Insert(segments, record), 0);
    ASSERT_EQ(Transaction(kOpEndTransaction), 0);
    ASSERT_EQ(CloseFile(files), 0);
    ASSERT_EQ(CloseFile(fields), 0);
    ASSERT_EQ(CloseFile(segments), 0);
  }

  // The files hold exactly this state.
  ::testing::AssertionResult Matches() const {
    const std::vector<std::string> files = walk("FILE.DDF"), fields = walk("FIELD.DDF");
    if (files == FileRecords() && fields == FieldRecords()) return ::testing::AssertionSuccess();
    auto list = [](const std::vector<std::string>& records) {
      std::string text;
      for (const std::string& r : records) text += "  " + Hex(r) + "\n";
      return text;
    };
    return ::testing::AssertionFailure() << "FILE.DDF\n" << list(files) << "wanted\n" << list(FileRecords())
                                         << "FIELD.DDF\n" << list(fields) << "wanted\n" << list(FieldRecords());
  }

  // The files hold this state's key segments.
  ::testing::AssertionResult KeysMatch() const {
    std::vector<std::string> segments = walk("INDEX.DDF");
    std::sort(segments.begin(), segments.end());
    if (segments == SegmentRecords()) return ::testing::AssertionSuccess();
    std::string text;
    for (const std::string& r : segments) text += "  " + Hex(r) + "\n";
    text += "wanted\n";
    for (const std::string& r : SegmentRecords()) text += "  " + Hex(r) + "\n";
    return ::testing::AssertionFailure() << "INDEX.DDF\n" << text;
  }

  std::vector<ModelDefinition> definitions;
  std::vector<std::string> stale;  // segments on no field of their file, as read
  std::vector<StaleKey> staleKeys;  // the same, as the writes since have left them
  FileWalk walk = [](const std::string& path) { return Walk(path); };

 private:
  StaleId FileNamed(int file) const {
    const int count = static_cast<int>(definitions.size());
    if (file >= 1 && file <= count) return {definitions[static_cast<std::size_t>(file - 1)].Name()};
    return file > count ? StaleId{{}, 0, file - count} : StaleId{{}, 0, 0, file};
  }
  StaleId FieldNamed(int field) const {
    for (const ModelDefinition& d : definitions) {
      for (std::size_t k = 0; k < d.fields.size(); ++k) {
        if (Id(d.fields[k], 0) == field) return {d.Name(), k};
      }
    }
    const int count = FieldCount();
    return field > count ? StaleId{{}, 0, field - count} : StaleId{{}, 0, 0, field};
  }
  int FieldCount() const {
    int count = 0;
    for (const ModelDefinition& d : definitions) count += static_cast<int>(d.fields.size());
    return count;
  }
  int FileIdOf(const StaleId& file) const {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      if (!file.definition.empty() && definitions[i].Name() == file.definition) return static_cast<int>(i + 1);
    }
    return file.pastLast > 0 ? static_cast<int>(definitions.size()) + file.pastLast : file.id;
  }
  int FieldIdOf(const StaleId& field) const {
    int first = 1;
    for (const ModelDefinition& d : definitions) {
      if (!field.definition.empty() && d.Name() == field.definition) return first + static_cast<int>(field.place);
      first += static_cast<int>(d.fields.size());
    }
    return field.pastLast > 0 ? FieldCount() + field.pastLast : field.id;
  }
  static int Id(const std::string& record, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(record[at]) |
                                     (static_cast<std::uint8_t>(record[at + 1]) << 8));
  }
};

// The header and lines of a definition as the model holds it, as the editor
// would load them.
inline void Unpack(const ModelDefinition& definition, FileRecordValues& header, std::vector<FieldLine>& lines) {
  header = UnpackFileRecord(RecordBuffer<kFileRecordLength>(definition.record));
  lines.clear();
  for (const std::string& field : definition.fields) {
    const FieldRecordValues values = UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(field));
    lines.push_back({values.Name, values.DataType, values.Size, values.Dec, values.Id});
  }
}

}  // namespace qw::testing
