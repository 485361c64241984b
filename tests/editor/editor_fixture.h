// The fixture of the editor tests: a seeded dictionary in a fresh directory,
// key scripts for the editor, and the dictionary read back as values.
#pragma once

#include "editor/editor.h"

#include <functional>
#include <map>
#include <tuple>

#include "dictionary/access.h"
#include "dictionary/dictionary_check.h"
#include "dictionary/seeding.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "screen/text_screen.h"
#include "test_keys.h"
#include "work_dir.h"

namespace qw::testing {

// A field record as the dump shows it: id, file, name (trimmed), type, offset, size, dec, flags.
struct Field {
  int id, file;
  std::string name;
  int type, offset, size, dec, flags;
  bool operator==(const Field&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Field& f) {
  return out << "{" << f.id << "," << f.file << "," << f.name << "," << f.type << "," << f.offset << ","
             << f.size << "," << f.dec << "," << f.flags << "}";
}

inline int Le(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

inline std::string Trim(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

inline std::vector<Field> Fields() {
  std::vector<Field> fields;
  for (const std::string& r : Walk("FIELD.DDF")) {
    fields.push_back({Le(r, 0), Le(r, 2), Trim(r.substr(4, 20)), static_cast<std::uint8_t>(r[24]), Le(r, 25), Le(r, 27),
                      static_cast<std::uint8_t>(r[29]), Le(r, 30)});
  }
  return fields;
}

// File id and description of each FILE.DDF record.
inline std::vector<std::pair<int, std::string>> Files() {
  std::vector<std::pair<int, std::string>> files;
  for (const std::string& r : Walk("FILE.DDF")) files.push_back({Le(r, 0), Trim(r.substr(2, 20))});
  return files;
}

// A key segment as INDEX.DDF holds it: file, field, number, part, flags.
struct Segment {
  int file, field, number, part, flags;
  bool operator==(const Segment&) const = default;
  bool operator<(const Segment& o) const {
    return std::tie(file, field, number, part, flags) < std::tie(o.file, o.field, o.number, o.part, o.flags);
  }
};

inline std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << "(" << s.file << "," << s.field << "," << s.number << "," << s.part << "," << s.flags << ")";
}

// INDEX.DDF's segments, sorted.
inline std::vector<Segment> Segments() {
  std::vector<Segment> segments;
  for (const std::string& r : Walk("INDEX.DDF")) {
    const IndexRecordValues s = UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(r));
    segments.push_back({s.File, s.Field, s.Number, s.Part, s.Flags});
  }
  std::sort(segments.begin(), segments.end());
  return segments;
}

// What --check --keys finds wrong with the dictionary in the current
// directory: faults, stale key segments and misshapen keys, one line each.
inline std::vector<std::string> DictionaryFaults() {
  const CheckFindings found = CheckDictionaryAndKeys(DictionaryPlace::Directory("."));
  std::vector<std::string> lines = found.faults;
  lines.insert(lines.end(), found.staleSegments.begin(), found.staleSegments.end());
  lines.insert(lines.end(), found.misshapenKeys.begin(), found.misshapenKeys.end());
  return lines;
}

class EditorTest : public ToolkitTest {
 protected:
  EditorTest() {
    tk.platform.files = &systemFiles;
    for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access, n);
    OpenAll();
    for (std::int16_t n = 1; n <= 3; ++n) SeedDictionaryFile(access, n);
  }
  ~EditorTest() override { CloseAll(); }

  // Closes the three files, as shut-down does.
  void CloseAll() {
    for (std::size_t n = 1; n <= 3; ++n) {
      std::string key;
      std::uint16_t length = 0;
      CallRecordManager(kOpClose, access.FileTable[n].positionBlock, nullptr, length, key, 0);
    }
  }

  // Opens the three files, as start-up does (shut-down closes them).
  void OpenAll() {
    for (std::size_t n = 1; n <= 3; ++n) {
      FileSlot& slot = access.FileTable[n];
      slot.positionBlock.fill(' ');
      std::string key = slot.name + '\0';
      EXPECT_EQ(CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0), 0);
    }
  }

  // Keys 50 ms apart (see KeyScript); a kAfterBox at the end of one call
  // holds for the first key of the next.
  void Keys(std::initializer_list<std::string> script) { script_.Type(script); }

  // Runs the editor until the script's Esc at the selection ends it.
  void RunEditor() {
    try {
      editor.Run();
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, 0);
    }
    EXPECT_TRUE(keys.Empty()) << "the script was not used up";
  }

  // A list of `count` lines F01, F02, ... at the prompt on line `current`.
  void GridOf(int count, int current) {
    Editor = EditorState{};
    for (int i = 1; i <= count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%02d", i);
      Editor.Line(i) = {name, 1, static_cast<std::int16_t>(i), 0, 0};
    }
    Editor.NumLines = static_cast<std::int16_t>(count);
    Editor.CurLine = static_cast<std::int16_t>(current);
    Editor.PrevTop = Editor.PrevCursor = -1;
    editor.DrawEditorScreen();
  }

  // The messages the timed boxes showed, in order.
  std::vector<std::string> Boxes() const { return boxes; }

  // Also notes where the cursor line stood when a new box appeared.
  void WatchBoxes() {
    keys.OnWait([this] { RecordBox(); });
  }
  void RecordBox() {
    const std::size_t seen = boxes.size();
    ToolkitTest::RecordBox();
    if (boxes.size() != seen) cursorAtBox = Editor.CurLine;
  }

  InWorkDir work;
  DictionaryAccess access{tk};
  DictionaryEditor editor{tk, access};
  EditorState& Editor = editor.Editor;
  KeyScript script_{keys, 50};
  SystemFiles systemFiles;
  int cursorAtBox = 0;
};

}  // namespace qw::testing
