// What the end-to-end tests of the dictionary expect on disk and on the
// editor's screen: the seed records written out from their tables, record
// builders for the three layouts, quillwork-dump runs, starts in a directory
// the test owns, prepared dictionaries, and the editor screen of one
// definition cell by cell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "engine/sqlite/engine.h"
#include "test_files.h"

// The time library the tests preload, empty when the build found none.

namespace qw::e2e {

inline const std::string kEnter = "\r", kEsc = "\x1b", kUp = "\x1b[A", kDown = "\x1b[B", kIns = "\x1b[2~",
                         kPgUp = "\x1b[5~", kPgDn = "\x1b[6~", kF9 = "\x1b[20~", kF10 = "\x1b[21~";

inline const std::string kGridPrompt =
    "PRESS (A)MEND LINE, (C)HANGE HEADER, (R)EMOVE, (U)PDATE DDF or <ESC> TO ABORT";
inline const std::string kNamePrompt = "ENTER FIELD DESCRIPTION";
inline const std::string kTypePrompt = "ENTER DATA TYPE (0-13) CHECK RECORD MANAGER MANUAL FOR TYPES";
inline const std::string kSizePrompt = "ENTER FIELD SIZE";
inline const std::string kDecimalsPrompt = "ENTER DECIMAL PLACES (IF APPLICABLE)";
inline const std::string kLocationPrompt = "ENTER FILE LOCATION (eg F:\\DATA\\CLIENTS.DAT)";
inline constexpr int kWindowColour = 0x1F;
inline constexpr int kListColour = 0x5F;
inline constexpr int kFieldColour = 0x60;

// --- Records, byte for byte ---------------------------------------------------

inline std::string Le16(int value) { return qw::testing::Le16(static_cast<std::uint16_t>(value)); }
inline std::string Padded(const std::string& text, std::size_t width) { return qw::testing::Padded(text, width); }

inline std::string FileRecord(int id, const std::string& name, const std::string& location, int flags,
                              const std::string& reserved = "reserved__") {
  return Le16(id) + Padded(name, 20) + Padded(location, 64) + static_cast<char>(flags) + Padded(reserved, 10);
}

inline std::string FieldRecord(int id, int file, const std::string& name, int type, int offset, int size,
                               int decimals = 0, int flags = 0) {
  return Le16(id) + Le16(file) + Padded(name, 20) + static_cast<char>(type) + Le16(offset) + Le16(size) +
         static_cast<char>(decimals) + Le16(flags);
}

using qw::testing::IndexRecord;

// The dictionary's description of itself, row by row as its tables give it.
struct SeedField {
  int id, file;
  const char* name;
  int type, offset, size;
};
inline const SeedField kSeedFields[] = {
    {1, 1, "Xf$Id", 1, 0, 2},        {2, 1, "Xf$Name", 0, 2, 20},     {3, 1, "Xf$Loc", 0, 22, 64},
    {4, 1, "Xf$Flags", 1, 86, 1},    {5, 2, "Xe$Id", 1, 0, 2},        {6, 2, "Xe$File", 1, 2, 2},
    {7, 2, "Xe$Name", 0, 4, 20},     {8, 2, "Xe$DataType", 1, 24, 1}, {9, 2, "Xe$Offset", 1, 25, 2},
    {10, 2, "Xe$Size", 1, 27, 2},    {11, 2, "Xe$Dec", 1, 29, 1},     {12, 2, "Xe$Flags", 1, 30, 2},
    {13, 3, "Xi$File", 1, 0, 2},     {14, 3, "Xi$Field", 1, 2, 2},    {15, 3, "Xi$Number", 1, 4, 2},
    {16, 3, "Xi$Part", 1, 6, 2},     {17, 3, "Xi$Flags", 1, 8, 2},
};

inline std::vector<std::string> SeedFileRecords() {
  return {FileRecord(1, "X$File", "file.ddf", 16), FileRecord(2, "X$Field", "field.ddf", 16),
          FileRecord(3, "X$Index", "index.ddf", 16)};
}

inline std::vector<std::string> SeedFieldRecords() {
  std::vector<std::string> records;
  for (const SeedField& f : kSeedFields) records.push_back(FieldRecord(f.id, f.file, f.name, f.type, f.offset, f.size));
  return records;
}

inline std::vector<std::string> SeedIndexRecords() {
  return {IndexRecord({1, 1, 0, 0, 4}), IndexRecord({1, 2, 1, 0, 34}), IndexRecord({2, 5, 0, 0, 4}),
          IndexRecord({2, 6, 1, 0, 5}), IndexRecord({2, 7, 2, 0, 35}), IndexRecord({2, 6, 3, 0, 22}),
          IndexRecord({2, 7, 3, 1, 34}), IndexRecord({3, 13, 0, 0, 5}), IndexRecord({3, 14, 1, 0, 5})};
}

// The layouts quillwork-dump prints for the three files as they are created.
inline const std::string kFileLayout =
    "record length 97, page size 512, keys 2\n"
    "key 0 segment 0: position 1 length 2 flags 256 type 14\n"
    "key 1 segment 0: position 3 length 20 flags 258 type 0\n";
inline const std::string kFieldLayout =
    "record length 32, page size 1024, keys 4\n"
    "key 0 segment 0: position 1 length 2 flags 257 type 14\n"
    "key 1 segment 0: position 3 length 2 flags 257 type 14\n"
    "key 2 segment 0: position 5 length 20 flags 259 type 0\n"
    "key 3 segment 0: position 3 length 2 flags 274 type 14\n"
    "key 3 segment 1: position 5 length 20 flags 258 type 0\n";
inline const std::string kIndexLayout =
    "record length 10, page size 512, keys 2\n"
    "key 0 segment 0: position 1 length 2 flags 257 type 14\n"
    "key 1 segment 0: position 3 length 2 flags 257 type 14\n";

// As the dump prints records.
using qw::testing::Hex;

// --- quillwork-dump ---------------------------------------------------------------

struct CommandRun {
  int status = -1;
  std::string out;
};

// Runs a shell command; its standard output (and error, when the command
// joins them) and exit status.
inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline CommandRun DumpFile(const std::string& path) {
  return RunCommand(std::string(QW_DUMP) + " '" + path + "' 2>&1");
}

inline CommandRun CheckDictionary(const std::string& dir) {
  return RunCommand(std::string(QW_DUMP) + " --check '" + dir + "' 2>&1");
}

// quillwork-dump shows the file with `layout` and exactly `records` (hex
// lines), in the order of key 0. Records of equal key-0 values may come in
// any order among themselves, so both sides are compared as sorted lists
// and the dump's order is checked on its own.
// `run` is the dump of the file `path` names (a path, or a table on the
// server).
inline ::testing::AssertionResult DumpRunShows(const CommandRun& run, const std::string& path,
                                               const std::string& layout, const std::vector<std::string>& records) {
  if (run.status != 0) return ::testing::AssertionFailure() << "quillwork-dump " << path << " failed: " << run.out;
  if (run.out.compare(0, layout.size(), layout) != 0) {
    return ::testing::AssertionFailure() << path << ": layout\n" << run.out.substr(0, layout.size()) << "wanted\n"
                                         << layout;
  }
  std::vector<std::string> got;
  for (std::size_t at = layout.size(); at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    got.push_back(run.out.substr(at, end - at));
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  for (std::size_t i = 1; i < got.size(); ++i) {
    // Key 0 is the record's first two bytes, little-endian.
    auto key = [](const std::string& hex) { return hex.substr(2, 2) + hex.substr(0, 2); };
    if (key(got[i]) < key(got[i - 1])) {
      return ::testing::AssertionFailure() << path << ": record " << i + 1 << " out of key order:\n" << run.out;
    }
  }
  std::vector<std::string> want;
  for (const std::string& record : records) want.push_back(Hex(record));
  std::vector<std::string> sortedGot = got, sortedWant = want;
  std::sort(sortedGot.begin(), sortedGot.end());
  std::sort(sortedWant.begin(), sortedWant.end());
  if (sortedGot == sortedWant) return ::testing::AssertionSuccess();
  std::string message = path + ": records differ\n";
  for (const std::string& line : want) {
    if (!std::binary_search(sortedGot.begin(), sortedGot.end(), line)) message += "  missing " + line + "\n";
  }
  for (const std::string& line : got) {
    if (!std::binary_search(sortedWant.begin(), sortedWant.end(), line)) message += "  unwanted " + line + "\n";
  }
  return ::testing::AssertionFailure() << message << "(" << got.size() << " records, wanted " << want.size() << ")";
}

inline ::testing::AssertionResult DumpShows(const std::string& path, const std::string& layout,
                                            const std::vector<std::string>& records) {
  return DumpRunShows(DumpFile(path), path, layout, records);
}

// --- Starts -----------------------------------------------------------------------

// quillwork started in `dir` (the session's own directory when empty; a
// given one outlives the session) with its clock running on from
// `dateTime`, in a terminal of `options` (whose argv is replaced).
inline std::unique_ptr<PtySession> StartQuillworkIn(const std::string& dir, const std::string& dateTime,
                                                    SessionOptions options = {}) {
  options.argv = UnderFakeTime(dateTime, kQuillwork);
  if (!dir.empty()) {
    const std::vector<std::string> inDir = {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir};
    options.argv.insert(options.argv.begin(), inDir.begin(), inDir.end());
  }
  return std::make_unique<PtySession>(options);
}

inline std::unique_ptr<PtySession> StartQuillworkAt(const std::string& dateTime) {
  return StartQuillworkIn("", dateTime);
}

// The three dictionary files created with their layouts by the engine `e`,
// each under the name `place` gives it (a path, or a server's table name),
// and holding `files` and the seed fields and index segments.
inline void BuildDictionaryWith(engine::RecordEngine& e, const std::function<std::string(const char*)>& place,
                                const std::vector<std::string>& files) {
  using namespace qw::testing;
  const struct {
    const char* name;
    std::string creation;
    std::vector<std::string> records;
  } dictionary[] = {
      {"FILE.DDF", FileDdfSpec(), files},
      {"FIELD.DDF", FieldDdfSpec(), SeedFieldRecords()},
      {"INDEX.DDF", IndexDdfSpec(), SeedIndexRecords()},
  };
  for (const auto& file : dictionary) {
    const std::string name = place(file.name);
    ASSERT_EQ(e.Create(name, file.creation.data(), static_cast<std::uint16_t>(file.creation.size())), 0) << name;
    engine::Block block = FreshBlock();
    ASSERT_EQ(e.Open(block, name, engine::kNormalMode), 0) << name;
    for (const std::string& record : file.records) {
      ASSERT_EQ(e.Insert(block, record.data(), static_cast<std::uint16_t>(record.size()), 0), 0) << name;
    }
    ASSERT_EQ(e.Close(block), 0) << name;
  }
}

// The same as record files in `dir`.
inline void BuildDictionary(const std::string& dir, const std::vector<std::string>& files) {
  BuildDictionaryWith(*engine::Engine::Process(), [&](const char* name) { return dir + "/" + name; }, files);
}

inline void BuildSeededDictionary(const std::string& dir) { BuildDictionary(dir, SeedFileRecords()); }

// --- Waiting -------------------------------------------------------------------------

// Waits until the status line shows `status` and the cursor stands at (row,
// column), visible: the program waits in the field input there.
inline ::testing::AssertionResult WaitForInput(PtySession& session, const std::string& status, int row, int column,
                                               Millis timeout = kPatience) {
  auto ready = [&] {
    const CursorInfo cursor = session.Cursor();
    return StatusIs(session, status) && cursor.visible && cursor.row == row && cursor.column == column;
  };
  if (!session.WaitUntil(ready, timeout)) {
    const CursorInfo cursor = session.Cursor();
    return ::testing::AssertionFailure() << "no input at (" << row << "," << column << ") under \"" << status
                                         << "\"; the cursor is at (" << cursor.row << "," << cursor.column << ")"
                                         << (cursor.visible ? "" : ", hidden") << ":\n"
                                         << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return ::testing::AssertionSuccess();
}

// Until two pictures in a row are the same as `want` (the output went quiet
// meanwhile).
inline ::testing::AssertionResult WaitForScreen(PtySession& session, const std::vector<Cell>& want,
                                                Millis timeout = kPatience) {
  if (!session.WaitUntil([&] { return session.Snapshot() == want; }, timeout)) {
    return ::testing::AssertionFailure() << SameScreen(want, session.Snapshot(), session.Columns()).message()
                                         << "\n" << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return SameScreen(want, session.Snapshot(), session.Columns());
}

// In the file selection: the bar down to list line `line` (1 is the add
// entry), then Enter, and the grid's prompt.
inline ::testing::AssertionResult OpenListed(PtySession& session, int line) {
  for (int i = 1; i < line; ++i) session.Send(kDown);
  const int row = 4 + line;
  if (!session.WaitUntil([&] { return session.At(row, 58).Attribute() == kWindowColour; }, kPatience)) {
    return ::testing::AssertionFailure() << "the bar never reached list row " << row << ":\n" << session.Dump();
  }
  session.Send(kEnter);
  return WaitForStatus(session, kGridPrompt);
}

// The red message box shows `text` on row 12, centred on column 41 (a half
// going to the even side).
inline bool BoxShows(PtySession& session, const std::string& text) {
  int half = static_cast<int>(text.size()) / 2;
  if (text.size() % 2 == 1 && half % 2 == 1) ++half;
  const int left = 41 - half;
  return session.WaitUntil([&] { return session.Text(12, left, static_cast<int>(text.size())) == text; },
                           kPatience);
}

// --- The editor screen --------------------------------------------------------------

struct GridLine {
  std::string name;
  int type, size, decimals;
};

inline std::string RightAligned(int value, std::size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
}

// The editor's screen (rows 2 to 24) with the definition `name` at
// `location`, its `lines` from line 1 (the first page), the cursor line
// `cursor` and `status` on the status line. Checks every cell's character
// and colours.
inline void ExpectEditorScreen(const PtySession& session, const std::string& name, const std::string& location,
                               const std::vector<GridLine>& lines, int cursor, const std::string& status) {
  const std::string two = Repeat(kShade, 2);
  auto framed = [&](int row, const std::string& inner, const std::string& left, const std::string& right) {
    EXPECT_TRUE(CellsAre(session, row, 1, two, kTitleColour)) << "row " << row;
    if (inner.find('?') == std::string::npos) {
      EXPECT_TRUE(CellsAre(session, row, 3, left + inner + right, kWindowColour)) << "row " << row;
    } else {
      EXPECT_TRUE(CellsAre(session, row, 3, left, kWindowColour)) << "row " << row;
      EXPECT_TRUE(CellsAre(session, row, 78, right, kWindowColour)) << "row " << row;
    }
    EXPECT_TRUE(CellsAre(session, row, 79, two, kTitleColour)) << "row " << row;
  };
  EXPECT_TRUE(CellsAre(session, 1, 1, kTitle, kTitleColour));
  EXPECT_TRUE(CellsAre(session, 2, 1, Repeat(kShade, 80), kTitleColour));
  framed(3, Repeat("═", 74), "╔", "╗");
  // Row 4: the headings in yellow, the values in bright white.
  framed(4, std::string(74, '?'), "║", "║");
  EXPECT_TRUE(CellsAre(session, 4, 4, " ", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 4, 5, "File : ", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 4, 12, Padded(name, 20) + std::string(9, ' '), kWindowColour));
  EXPECT_TRUE(CellsAre(session, 4, 41, "Field No : ", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 4, 52, RightAligned(cursor, 4) + "  ", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 4, 58, "Total Fields : ", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 4, 73, RightAligned(static_cast<int>(lines.size()), 4) + " ", kWindowColour));
  framed(5, std::string(74, ' '), "║", "║");
  framed(6, std::string(74, '?'), "║", "║");
  EXPECT_TRUE(CellsAre(session, 6, 4, " ", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 6, 5, "Path : ", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 6, 12, Padded(location, 64) + "  ", kWindowColour));
  framed(7, Repeat("═", 74), "╠", "╣");
  framed(8, std::string(74, '?'), "║", "║");
  EXPECT_TRUE(CellsAre(session, 8, 4, " ", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 8, 5,
                       "Field Name                     Data Type        Field Size         DecPL", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 8, 77, " ", kWindowColour));
  framed(9, Repeat("─", 74), "╟", "╢");
  for (int row = 10; row <= 21; ++row) {
    const std::size_t line = static_cast<std::size_t>(row - 9);
    SCOPED_TRACE("grid row " + std::to_string(row));
    if (line > lines.size()) {
      // The marker columns of a row whose line went away keep blanks of
      // either colour.
      framed(row, std::string(74, '?'), "║", "║");
      EXPECT_TRUE(CellsAre(session, row, 4, " ", -1));
      EXPECT_TRUE(CellsAre(session, row, 5, std::string(72, ' '), kWindowColour));
      EXPECT_TRUE(CellsAre(session, row, 77, " ", -1));
      continue;
    }
    const GridLine& l = lines[line - 1];
    const bool marked = static_cast<int>(line) == cursor;
    framed(row, std::string(74, '?'), "║", "║");
    EXPECT_TRUE(CellsAre(session, row, 4, marked ? ">" : " ", kHighlightColour));
    const std::string body = Padded(l.name, 20) + std::string(18, ' ') + RightAligned(l.type, 2) +
                             std::string(14, ' ') + RightAligned(l.size, 4) + std::string(12, ' ') +
                             RightAligned(l.decimals, 2);
    EXPECT_TRUE(CellsAre(session, row, 5, body, kWindowColour));
    EXPECT_TRUE(CellsAre(session, row, 77, marked ? "<" : " ", kHighlightColour));
  }
  // The bottom of the frame names the key screen's key, in yellow.
  framed(22, std::string(74, '?'), "╚", "╝");
  EXPECT_TRUE(CellsAre(session, 22, 4, Repeat("═", 65) + "[", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 22, 70, "(K)EYS", kHighlightColour));
  EXPECT_TRUE(CellsAre(session, 22, 76, "]═", kWindowColour));
  EXPECT_TRUE(CellsAre(session, 23, 1, Repeat(kShade, 80), kTitleColour));
  EXPECT_TRUE(CellsAre(session, 24, 1, Padded(status, 80), kTitleColour));
}

// The field lines of the seeded definitions.
inline std::vector<GridLine> SeedLines(int file) {
  std::vector<GridLine> lines;
  for (const SeedField& f : kSeedFields) {
    if (f.file == file) lines.push_back({f.name, f.type, f.size, 0});
  }
  return lines;
}

}  // namespace qw::e2e
