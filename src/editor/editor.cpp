// The editing cycle: selection, load, header entry, the field grid with its
// line entry and command prompt, update and removal.
#include "editor/editor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dictionary/access.h"
#include "lists/record_browser.h"
#include "platform/keys.h"
#include "screen/elements.h"
#include "screen/field_input.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"
#include "shell/error_trap.h"
#include "shell/shut_down.h"

EditorState Editor;

namespace {

using qw::EditorStep;

const std::string kEscValue(1, '\x1b');
const std::string kPrompt =
    "PRESS (A)MEND LINE, (C)HANGE HEADER, (R)EMOVE, (U)PDATE DDF or <ESC> TO ABORT";

std::string IdKey(std::int16_t id) {
  const auto bits = static_cast<std::uint16_t>(id);
  return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::int16_t IdAt(const char* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                   (static_cast<std::uint8_t>(bytes[1]) << 8));
}

bool Busy(std::int16_t status) { return status >= 80 && status <= 85; }

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string Padded(const std::string& text, std::size_t width) {
  return (text + std::string(width, ' ')).substr(0, width);
}

// An update or removal writes in one transaction over FILE.DDF and
// FIELD.DDF: all of it or none of it reaches the files.
bool writing = false;

// Inside a write: another program holds a record or file the write needs.
// The whole transaction is tried again.
struct DictionaryBusy {};

// Inside a write: a status the steps cannot absorb, or a definition that
// is no longer as it was loaded. The transaction is undone, `message`
// shown, and the editor goes on with `next`.
struct WriteRefused {
  std::string message;
  EditorStep next;
  bool changedElsewhere = false;  // another user changed or removed the definition
};

const std::string kChangedElsewhere = "DEFINITION CHANGED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kRemovedElsewhere = "DEFINITION REMOVED OR RENAMED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kCorrupt = "RECORDS CORRUPT - PLEASE REBUILD";

void Request(std::int16_t file, std::int16_t operation, std::int16_t key, const std::string& keyBuffer) {
  FileNo = file;
  OpCode = operation;
  KeyNo = key;
  KeyBuf = keyBuffer;
  AccessDictionary();
  if (writing && Busy(Status)) throw DictionaryBusy{};
}

// Undoes the open transaction, if any, whatever its state.
void AbortWrite() {
  writing = false;
  std::uint16_t length = 0;
  std::string key = "  ";
  CallRecordManager(kOpAbortTransaction, FileTable[kFileDdf].positionBlock, nullptr, length, key, 0);
}

constexpr int kWriteAttempts = 5;

// A pause of 200 to 500 ms, drawn afresh each time, so that two writers
// that met once are unlikely to meet again.
std::int64_t RetryPauseMs() {
  static std::minstd_rand draw{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>{200, 500}(draw);
}

// Runs `steps` in one transaction. A busy dictionary makes it try the whole
// write again a few times; when it stays busy, or a step refuses, nothing is
// written and the edit is as it was.
template <typename Steps>
EditorStep WriteInTransaction(Steps steps) {
  const EditorState saved = Editor;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) {
      Editor = saved;
      qw::PauseWithoutPoll(RetryPauseMs());
    }
    Request(kFileDdf, kOpBeginTransaction, 0, "  ");
    if (Status != 0) continue;
    writing = true;
    try {
      const EditorStep next = steps();
      writing = false;
      Request(kFileDdf, kOpEndTransaction, 0, "  ");
      if (Status == 0) return next;
      AbortWrite();
    } catch (const DictionaryBusy&) {
      AbortWrite();
    } catch (const WriteRefused& refused) {
      AbortWrite();
      Editor = saved;
      if (refused.changedElsewhere) Editor.ChangedElsewhere = true;
      MessageBox(refused.message, 0);
      return refused.next;
    } catch (...) {
      AbortWrite();
      throw;
    }
  }
  Editor = saved;
  MessageBox("DICTIONARY IN USE - NOTHING WRITTEN, PLEASE TRY AGAIN", 0);
  return EditorStep::kCommandPrompt;
}

std::string Number(std::int16_t value, std::int16_t width) {
  std::string text = std::to_string(value);
  FormatNumber(text, width, 0);
  return text;
}

// Asks `question` on the status line: "Y", "N" or Esc.
std::string Ask(const std::string& question) {
  StatusMessage(question, 0);
  std::string answer;
  AskYesNo(answer);
  return answer;
}

std::int16_t WholeNumber(const std::string& text) {
  return static_cast<std::int16_t>(qw::NumericValue(text));
}

std::int16_t RowOf(std::int16_t line) { return static_cast<std::int16_t>(line - Editor.TopLine + 10); }

// Reads the record with `operation` (Get Equal or Get Greater) on key 0 and
// deletes it. False when no record is found, or when `belongs` refuses the
// one found. On true `record` holds the record deleted.
template <typename Buffer, typename Belongs>
bool TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record,
                Belongs belongs) {
  const Buffer& buffer = *reinterpret_cast<const Buffer*>(FileTable[static_cast<std::size_t>(file)].buffer);
  Request(file, operation, 0, IdKey(id));
  if (Status != 0) return false;
  record = buffer;
  if (!belongs(record)) return false;
  Request(file, kOpDelete, 0, KeyBuf);
  return true;
}

template <typename Buffer>
bool TakeRecord(std::int16_t file, std::int16_t operation, std::int16_t id, Buffer& record) {
  return TakeRecord(file, operation, id, record, [](const Buffer&) { return true; });
}

// Takes the record after id `id` (Get Greater on key 0), for the walks that
// close a gap: each step moves a record from above `id` onto it. A record
// found at or below `id`, or an id past the 16-bit range, means the walk
// would go round: the write is refused instead.
template <typename Buffer>
bool TakeNextRecord(std::int16_t file, std::int16_t id, Buffer& record) {
  return TakeRecord(file, kOpGetGreater, id, record, [id](const Buffer& found) {
    if (IdAt(found.data()) <= id || id == INT16_MAX) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    return true;
  });
}

// Inserts `record`. A record the file refuses (its key is taken: a
// dictionary left untidy by another tool) ends the whole write.
template <typename Buffer>
void PutRecord(std::int16_t file, const Buffer& record) {
  *reinterpret_cast<Buffer*>(FileTable[static_cast<std::size_t>(file)].buffer) = record;
  Request(file, kOpInsert, 0, "  ");
  if (Status != 0) throw WriteRefused{"DICTIONARY RECORDS CLASH - NOTHING WRITTEN", EditorStep::kCommandPrompt};
}

// Deletes the definition's field records, ids FirstFieldId to LastFieldId,
// leaving any record of the range that belongs to another definition.
void DeleteFieldBlock() {
  for (std::int32_t id = Editor.FirstFieldId; id <= Editor.LastFieldId && Editor.FirstFieldId > 0; ++id) {
    FieldRecordBuffer record;
    TakeRecord(kFieldDdf, kOpGetEqual, static_cast<std::int16_t>(id), record,
               [](const FieldRecordBuffer& r) { return IdAt(&r[2]) == Editor.FileId; });
  }
}

void ClearLines() {
  for (FieldLine& line : Editor.Lines) line = FieldLine{};
  Editor.NumLines = 0;
}

// The lines that cannot be stored: a message and the line, or 0 when all
// can be.
std::int16_t UnstorableLine(std::string& problem) {
  long total = 0;
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) {
    const FieldLine& line = Editor.Lines[static_cast<std::size_t>(i)];
    const std::string name = Padded(line.Name, 20);
    if (IsBlank(name)) {
      problem = "FIELD NAME MISSING";
      return i;
    }
    if (line.Size < 1) {
      problem = "FIELD SIZE MISSING";
      return i;
    }
    for (std::int16_t j = 1; j < i; ++j) {
      if (Padded(Editor.Lines[static_cast<std::size_t>(j)].Name, 20) == name) {
        problem = "DUPLICATE FIELD NAME";
        return i;
      }
    }
    total += line.Size;
    if (total > 32767) {
      problem = "RECORD TOO LONG";
      return i;
    }
  }
  return 0;
}

// The lowest field id of the definitions after this one, or 0 when none of
// them has fields: where the fields of a stored definition without any
// belong.
std::int16_t FirstFieldAfterThisFile() {
  Request(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId));
  if (Status != 0) return 0;
  FieldRecordValues values;
  UnpackFieldRecord(XFieldRecord, values);
  return values.Id;
}

// Field ids are 16-bit: no walk can meet more records than that.
constexpr std::size_t kMostRecords = 32767;

enum class ReadResult { kOk, kNotFound, kBusy, kCorrupt };

// Reads the field records of file `fileId` by walking key 3 (file id,
// name) upwards from the file's first possible value, and puts them in
// field-id order. kBusy when another program kept a record from it;
// kCorrupt when the walk did not advance (a damaged index would make it go
// round).
ReadResult ReadFieldRecords(std::int16_t fileId, std::vector<FieldRecordBuffer>& records) {
  records.clear();
  std::string key = IdKey(fileId) + std::string(20, ' ');
  for (;;) {
    Request(kFieldDdf, kOpGetGreater, 3, key);
    if (Busy(Status)) return ReadResult::kBusy;
    if (Status != 0 || IdAt(KeyBuf.data()) != fileId) break;
    // Within one file, key 3 runs by name.
    if (KeyBuf.compare(2, 20, key, 2, 20) <= 0 || records.size() == kMostRecords) return ReadResult::kCorrupt;
    key = KeyBuf;
    records.push_back(XFieldRecord);
  }
  std::stable_sort(records.begin(), records.end(), [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return IdAt(a.data()) < IdAt(b.data());
  });
  return ReadResult::kOk;
}

// Reads the definition whose file id is the 2 bytes of `id`, with its field
// records, in one read transaction: header and fields come from one state
// of the dictionary, whatever other users write meanwhile.
ReadResult ReadDefinition(const std::string& id, FileRecordBuffer& record, std::vector<FieldRecordBuffer>& fields) {
  Request(kFileDdf, kOpBeginTransaction, kReadTransaction, "  ");
  Request(kFileDdf, kOpGetEqual, 0, id);
  ReadResult result = ReadResult::kNotFound;
  if (Busy(Status)) {
    result = ReadResult::kBusy;
  } else if (Status == 0) {
    record = XFileRecord;
    result = ReadFieldRecords(IdAt(record.data()), fields);
  }
  Request(kFileDdf, kOpEndTransaction, 0, "  ");
  return result;
}

enum class Standing { kAsLoaded, kChanged, kRemoved };

// Inside a write, before its first change: where the loaded definition
// stands now. It is found by its loaded description, its fields by its
// present file id, and compared with what was loaded byte for byte but for
// ids and file numbers, which other users' renumbering may have moved.
// FileId, FirstFieldId and LastFieldId are set to where it stands.
Standing FindDefinitionNow() {
  Request(kFileDdf, kOpGetEqual, 1, Editor.LoadedRecord.substr(2, 20));
  if (Status != 0) return Standing::kRemoved;
  const FileRecordBuffer now = XFileRecord;
  std::vector<FieldRecordBuffer> fields;
  if (ReadFieldRecords(IdAt(now.data()), fields) != ReadResult::kOk) {
    throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  }
  Editor.FileId = IdAt(now.data());
  Editor.FirstFieldId = fields.empty() ? 0 : IdAt(fields.front().data());
  Editor.LastFieldId = fields.empty() ? 0 : IdAt(fields.back().data());
  auto sameField = [](const FieldRecordBuffer& a, const FieldRecordBuffer& b) {
    return std::equal(a.begin() + 4, a.end(), b.begin() + 4);
  };
  const bool same = std::equal(now.begin() + 2, now.end(), Editor.LoadedRecord.begin() + 2) &&
                    std::equal(fields.begin(), fields.end(), Editor.LoadedFields.begin(),
                               Editor.LoadedFields.end(), sameField);
  return same ? Standing::kAsLoaded : Standing::kChanged;
}

// Inside a write: refuses the write when the definition as it stands now is
// not the one the user edited (unless the user chose to write over such a
// change). False when a removed definition is left as removed.
bool StillTheEditedDefinition() {
  if (Editor.LoadedRecord.empty()) return true;  // a new definition
  const Standing standing = FindDefinitionNow();
  if (standing == Standing::kAsLoaded || Editor.ChangedElsewhere) return standing != Standing::kRemoved;
  throw WriteRefused{standing == Standing::kRemoved ? kRemovedElsewhere : kChangedElsewhere, EditorStep::kCommandPrompt,
                     true};
}

}  // namespace

qw::EditorStep StartEditor() {
  // Nothing of the last edit survives, not even on the screen.
  static_cast<FileRecordValues&>(Editor) = FileRecordValues{};
  Editor.FirstFieldId = Editor.LastFieldId = 0;
  Editor.UnloadedFields = 0;
  Editor.LoadedRecord.clear();
  Editor.LoadedFields.clear();
  Editor.ChangedElsewhere = false;
  Editor.Command.clear();
  DrawEditorScreen();
  SpinnerOn = false;
  ClearLines();
  return EditorStep::kSelectDefinition;
}

void DrawEditorScreen() {
  TitleBar(qw::kProgramTitle);
  DrawBox(4, 4, 21, 77, WindowColour, 0, 2);
  PrintAtHighlight("File : ", 4, 5);
  PrintAt(Padded(Editor.FileName, 20), 4, 12);
  PrintAtHighlight("Field No : ", 4, 41);
  PrintAtHighlight("Total Fields : ", 4, 58);
  PrintAtHighlight("Path : ", 6, 5);
  PrintAt(std::string(1, static_cast<char>(204)) + std::string(74, static_cast<char>(205)) +
              std::string(1, static_cast<char>(185)),
          7, 3);
  PrintAtHighlight("Field Name                     Data Type        Field Size         DecPL", 8, 5);
  PrintAt(std::string(1, static_cast<char>(199)) + std::string(74, static_cast<char>(196)) +
              std::string(1, static_cast<char>(182)),
          9, 3);
}

qw::EditorStep SelectDefinition() {
  std::string key;
  std::string title = "File Details";
  std::string result;
  RecordBrowser(FileTable[kFileDdf].name, 1, key, title, "1,2#3,20#* Add Indexed File *", result,
                WorkBuffer);
  if (result == kEscValue) ShutDown();
  if (result == "\r") {
    Editor.FileId = 0;
    Editor.FirstFieldId = 0;
    Editor.LastFieldId = 0;
    Editor.Command.clear();
    return EditorStep::kEnterHeader;
  }
  return LoadDefinition(result);
}

qw::EditorStep LoadDefinition(const std::string& id) {
  StatusMessage("Please Wait.....", 0);
  FileRecordBuffer record;
  std::vector<FieldRecordBuffer> fields;
  switch (ReadDefinition(id, record, fields)) {
    case ReadResult::kOk: break;
    case ReadResult::kNotFound: MessageBox("RECORD NOT FOUND !!!", 0); return EditorStep::kStartEditor;
    case ReadResult::kBusy: MessageBox("DICTIONARY IN USE - PLEASE TRY AGAIN", 0); return EditorStep::kStartEditor;
    case ReadResult::kCorrupt: MessageBox(kCorrupt, 0); return EditorStep::kStartEditor;
  }
  UnpackFileRecord(record, Editor);
  Editor.LoadedRecord.assign(record.begin(), record.end());
  PrintAt(Editor.FileName, 4, 12);
  PrintAt(Editor.FileLoc, 6, 12);

  // All the definition's records are read, so its block is known whole even
  // when the list cannot hold every line. They stand in the order of their
  // field ids: the order of the fields in the record.
  const std::size_t kept = std::min<std::size_t>(fields.size(), MaxLines);
  for (std::size_t i = 0; i < kept; ++i) {
    FieldRecordValues values;
    UnpackFieldRecord(fields[i], values);
    Editor.Lines[i + 1] = {values.Name, values.DataType, values.Size, values.Dec, values.Id};
  }
  Editor.NumLines = static_cast<std::int16_t>(kept);
  Editor.UnloadedFields = static_cast<int>(fields.size() - kept);
  if (!fields.empty()) {
    Editor.FirstFieldId = IdAt(fields.front().data());
    Editor.LastFieldId = IdAt(fields.back().data());
  }
  Editor.LoadedFields = std::move(fields);
  if (Editor.UnloadedFields > 0) MessageBox("ONLY THE FIRST 200 FIELDS ARE SHOWN", 0);
  Editor.Command.clear();
  return EditorStep::kEnterHeader;
}

qw::EditorStep EnterHeader() {
  const bool changing = Editor.Command == "C";
  if (Editor.FileId != 0 && !changing) return EditorStep::kHandOver;
  for (;;) {
    StatusMessage("ENTER UNIQUE FILE DESCRIPTION (eg CLIENT FILE)", 0);
    SetCursor(4, 12);
    std::string value;
    FieldInput(1, 20, 0, 0, 0, value);
    if (value == kEscValue) return changing ? EditorStep::kLeaveEntry : EditorStep::kStartEditor;
    if (IsBlank(value)) {
      Beep();
      continue;
    }
    if (changing) {
      // Another definition with this description would make the update
      // fail: the description is refused and asked again, the edit kept.
      Request(kFileDdf, kOpGetEqual, 1, value);
      if (Status == 0 && IdAt(XFileRecord.data()) != Editor.FileId) {
        MessageBox("FILE ALREADY EXISTS !!!", 0);
        PrintAt(Padded(Editor.FileName, 20), 4, 12);
        continue;
      }
    }
    Editor.FileName = value;
    if (!changing && Editor.FileId == 0) {
      Request(kFileDdf, kOpGetEqual, 1, Editor.FileName);
      if (Status == 0) {
        MessageBox("FILE ALREADY EXISTS !!!", 0);
        return EditorStep::kStartEditor;
      }
    }

    bool back = false;
    for (;;) {
      StatusMessage("ENTER FILE LOCATION (eg F:\\DATA\\CLIENTS.DAT)", 0);
      SetCursor(6, 12);
      FieldInput(1, 60, 0, 0, 0, value);
      if (value == kEscValue) {
        back = true;
        break;
      }
      if (IsBlank(value)) {
        Beep();
        continue;
      }
      Editor.FileLoc = value;
      break;
    }
    if (back) continue;
    if (Editor.FileId == 0) {
      Editor.FileFlags = 0;
      Editor.FileReserved = "reserved__";
    }
    return EditorStep::kHandOver;
  }
}

void ShowGrid() {
  Editor.TopLine = static_cast<std::int16_t>((Editor.CurLine - 1) / 12 * 12 + 1);
  if (Editor.TopLine != Editor.PrevTop) {
    Editor.PrevTop = Editor.TopLine;
    for (std::int16_t line = Editor.TopLine; line < Editor.TopLine + 12; ++line) {
      const std::int16_t row = RowOf(line);
      if (line > Editor.NumLines) {
        PrintAt(std::string(74, ' '), row, 4);
        continue;
      }
      const FieldLine& field = Editor.Lines[static_cast<std::size_t>(line)];
      PrintAtHighlight(" ", row, 4);
      PrintAt(Padded(field.Name, 20), row, 5);
      PrintAt(Number(field.DataType, 2), row, 43);
      PrintAt(Number(field.Size, 4), row, 59);
      PrintAt(Number(field.Decimals, 2), row, 75);
      PrintAtHighlight(" ", row, 77);
    }
    Editor.PrevCursor = -1;
  }
  PrintAt(Number(Editor.CurLine, 4), 4, 52);
  PrintAt(Number(Editor.NumLines, 4), 4, 73);
  if (Editor.PrevCursor != Editor.CurLine) {
    if (Editor.PrevCursor != -1) {
      PrintAtHighlight(" ", RowOf(Editor.PrevCursor), 4);
      PrintAtHighlight(" ", RowOf(Editor.PrevCursor), 77);
    }
    PrintAtHighlight(">", RowOf(Editor.CurLine), 4);
    PrintAtHighlight("<", RowOf(Editor.CurLine), 77);
    Editor.PrevCursor = Editor.CurLine;
  }
}

namespace {

// The four inputs of a line, in order. A new line offers 0 for the data type
// and the decimals; its size starts blank and must be typed.
struct LineInput {
  const char* prompt;
  std::int16_t column;
  std::int16_t length;
  double low, high;
  std::int16_t FieldLine::*number;  // null for the name
  bool offerZero;                   // shows 0 when the line holds 0
};

constexpr LineInput kLineInputs[] = {
    {"ENTER FIELD DESCRIPTION", 5, 20, 0, 0, nullptr, false},
    {"ENTER DATA TYPE (0-13) CHECK RECORD MANAGER MANUAL FOR TYPES", 43, 2, 0, 13, &FieldLine::DataType, true},
    {"ENTER FIELD SIZE", 59, 4, 1, 9999, &FieldLine::Size, false},
    {"ENTER DECIMAL PLACES (IF APPLICABLE)", 75, 2, 0, 10, &FieldLine::Decimals, true},
};

}  // namespace

qw::EditorStep EnterLine(bool continuation) {
  for (;;) {
    if (continuation) {
      if (Editor.CurLine == Editor.NumLines + 2) --Editor.CurLine;
      ShowGrid();
    }
    continuation = true;
    FieldLine& line = Editor.Lines[static_cast<std::size_t>(Editor.CurLine)];
    const std::int16_t row = RowOf(Editor.CurLine);
    std::size_t input = 0;
    while (input < std::size(kLineInputs)) {
      const LineInput& in = kLineInputs[input];
      std::int16_t* number = in.number ? &(line.*in.number) : nullptr;
      if (in.offerZero && *number == 0) PrintAt(" 0", row, in.column);
      StatusMessage(in.prompt, 0);
      SetCursor(row, in.column);
      std::string value;
      FieldInput(number ? 2 : 1, in.length, 0, in.low, in.high, value);
      if (value == kEscValue) {
        if (input == 0) return EditorStep::kLeaveEntry;
        --input;  // back to the input before
        continue;
      }
      if (number) {
        *number = WholeNumber(value);
      } else if (IsBlank(value)) {
        Beep();  // a field needs a name
        continue;
      } else {
        line.Name = value;
      }
      ++input;
    }
    ++Editor.CurLine;
    if (Editor.NumLines < Editor.CurLine) Editor.NumLines = static_cast<std::int16_t>(Editor.CurLine - 1);
    if (Editor.CurLine - 1 == MaxLines) return EditorStep::kLeaveEntry;
  }
}

qw::EditorStep LeaveEntry() {
  if (Editor.CurLine == Editor.NumLines + 1) {
    if (Editor.CurLine <= MaxLines) {
      Editor.Lines[static_cast<std::size_t>(Editor.CurLine)] = FieldLine{};
      PrintAt(std::string(72, ' '), RowOf(Editor.CurLine), 5);
    }
    Editor.CurLine = Editor.NumLines > 0 ? Editor.NumLines : 1;
  }
  ShowGrid();
  return EditorStep::kCommandPrompt;
}

qw::EditorStep CommandPrompt(bool showGrid) {
  for (;;) {
    if (showGrid) ShowGrid();
    showGrid = true;
    StatusMessage(kPrompt, 0);
    GetKey(Editor.Command);
    const std::string& key = Editor.Command;
    std::int16_t& cur = Editor.CurLine;
    const std::int16_t lines = Editor.NumLines;
    if (key == kEscValue) {
      if (Ask("ABORT DDF EDIT ? (Y/N)") == "Y") return EditorStep::kStartEditor;
      showGrid = false;
    } else if (key == "U") {
      return EditorStep::kUpdateDefinition;
    } else if (key == "C") {
      return EditorStep::kChangeHeader;
    } else if (key == "R") {
      return EditorStep::kRemoveDefinition;
    } else if (key == "A") {
      return EditorStep::kEnterLineFirst;
    } else if (!qw::IsExtendedKey(key)) {
      // Other keys do nothing.
    } else if (key[1] == static_cast<char>(qw::kScanHome)) {
      if (cur == 1) Beep();
      cur = 1;
    } else if (key[1] == static_cast<char>(qw::kScanEnd)) {
      if (cur == lines) Beep();
      cur = lines > 0 ? lines : 1;
    } else if (key[1] == static_cast<char>(qw::kScanPgUp)) {
      if (cur == 1) {
        Beep();
      } else {
        cur = static_cast<std::int16_t>(std::max(1, cur - 13));
      }
    } else if (key[1] == static_cast<char>(qw::kScanPgDn)) {
      if (cur == lines) {
        Beep();
      } else {
        cur = static_cast<std::int16_t>(std::min<int>(cur + 13, lines));
        if (cur == 0) cur = 1;
      }
    } else if (key[1] == static_cast<char>(qw::kScanUp)) {
      if (cur == 1) {
        Beep();
      } else {
        --cur;
      }
    } else if (key[1] == static_cast<char>(qw::kScanDown)) {
      if (cur == MaxLines) {
        Beep();
      } else {
        ++cur;
        if (cur > lines) return EditorStep::kEnterLineContinue;
      }
    } else if (key[1] == static_cast<char>(qw::kScanIns)) {
      InsertLine();
    } else if (key[1] == static_cast<char>(qw::kScanDel)) {
      if (lines == 0) {
        Beep();  // nothing to delete
      } else {
        DeleteLine();
        if (cur > Editor.NumLines) {
          ShowGrid();
          return EditorStep::kEnterLineFirst;
        }
      }
    }
  }
}

void InsertLine() {
  for (std::int16_t i = MaxLines; i > Editor.CurLine; --i) {
    Editor.Lines[static_cast<std::size_t>(i)] = Editor.Lines[static_cast<std::size_t>(i - 1)];
  }
  Editor.Lines[static_cast<std::size_t>(Editor.CurLine)] = FieldLine{};
  if (Editor.NumLines < MaxLines) ++Editor.NumLines;
  Editor.PrevTop = -1;
}

void DeleteLine() {
  for (std::int16_t i = Editor.CurLine; i < MaxLines; ++i) {
    Editor.Lines[static_cast<std::size_t>(i)] = Editor.Lines[static_cast<std::size_t>(i + 1)];
  }
  Editor.Lines[MaxLines] = FieldLine{};
  Editor.PrevTop = -1;
  --Editor.NumLines;
}

namespace {

// The update's writes: the file record, the field block moved into place,
// the lines written with fresh ids and running offsets.
EditorStep WriteUpdate() {
  if (!StillTheEditedDefinition()) {
    // Removed meanwhile, and the user chose to write it anyway: it is
    // stored anew.
    Editor.FileId = Editor.FirstFieldId = Editor.LastFieldId = 0;
  }
  // A description is one definition's alone; another user may have taken
  // this one since it was typed.
  Request(kFileDdf, kOpGetEqual, 1, Padded(Editor.FileName, 20));
  if (Status == 0 && (Editor.FileId == 0 || IdAt(XFileRecord.data()) != Editor.FileId)) {
    throw WriteRefused{"FILE ALREADY EXISTS !!!", EditorStep::kCommandPrompt};
  }
  if (Editor.FileId != 0) {
    Request(kFileDdf, kOpGetEqual, 0, IdKey(Editor.FileId));
    if (Status != 0) throw WriteRefused{"RECORD NOT FOUND !!!", EditorStep::kStartEditor};
    PackFileRecord(Editor, XFileRecord);
    Request(kFileDdf, kOpUpdate, 0, KeyBuf);
  } else {
    Request(kFileDdf, kOpGetLast, 0, "  ");
    if (Status != 0) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
    Editor.FileId = static_cast<std::int16_t>(IdAt(XFileRecord.data()) + 1);
    FileRecordBuffer record;
    PackFileRecord(Editor, record);
    PutRecord(kFileDdf, record);
  }

  Request(kFieldDdf, kOpGetLast, 0, "  ");
  if (Status != 0) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
  const std::int16_t maxFieldId = IdAt(XFieldRecord.data());
  if (Editor.FirstFieldId != 0) {
    MoveFieldBlock(maxFieldId);
  } else if (const std::int16_t next = FirstFieldAfterThisFile(); next != 0) {
    // A stored definition without fields: its block goes where its file id
    // puts it, before the fields of the definitions after it.
    Editor.FirstFieldId = next;
    Editor.LastFieldId = static_cast<std::int16_t>(next - 1);
    MoveFieldBlock(maxFieldId);
  } else {
    Editor.FirstFieldId = static_cast<std::int16_t>(maxFieldId + 1);
  }

  std::int16_t offset = 0;
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) {
    const FieldLine& line = Editor.Lines[static_cast<std::size_t>(i)];
    FieldRecordBuffer record;
    PackFieldRecord({static_cast<std::int16_t>(Editor.FirstFieldId + i - 1), Editor.FileId, line.Name,
                     line.DataType, offset, line.Size, line.Decimals, 0},
                    record);
    offset = static_cast<std::int16_t>(offset + line.Size);
    PutRecord(kFieldDdf, record);
  }
  return EditorStep::kStartEditor;
}

EditorStep WriteRemoval();

}  // namespace

qw::EditorStep UpdateDefinition() {
  if (Editor.ChangedElsewhere) {
    if (Ask("CHANGED BY ANOTHER USER - WRITE OVER IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else {
    const std::string answer = Ask("UPDATE DDF ? (Y/N)");
    if (answer == kEscValue) return EditorStep::kCommandPrompt;
    if (answer == "N") return EditorStep::kStartEditor;
  }
  if (Editor.NumLines == 0) {
    MessageBox("DDF MUST HAVE FIELD DESCRIPTIONS / TO REMOVE COMPLETE ENTRY USE 'R' COMMAND", 0);
    return EditorStep::kStartEditor;
  }
  std::string problem;
  if (const std::int16_t bad = UnstorableLine(problem)) {
    Editor.CurLine = bad;
    MessageBox(problem, 0);
    return EditorStep::kCommandPrompt;
  }
  if (Editor.UnloadedFields > 0) {
    // Writing the list back would lose the fields it could not hold.
    MessageBox("MORE THAN 200 FIELDS - THIS ENTRY CANNOT BE UPDATED", 0);
    return EditorStep::kCommandPrompt;
  }
  SpinnerOn = true;
  return WriteInTransaction(WriteUpdate);
}

void MoveFieldBlock(std::int16_t maxFieldId) {
  DeleteFieldBlock();
  if (Editor.LastFieldId >= maxFieldId) return;
  const int shift = (Editor.LastFieldId - Editor.FirstFieldId + 1) - Editor.NumLines;
  if (shift == 0) return;
  // The later ids, upwards when the block shrinks and downwards when it
  // grows, so that no record is written onto an id not yet moved.
  const int low = Editor.LastFieldId + 1;
  const int count = maxFieldId - low + 1;
  for (int n = 0; n < count; ++n) {
    const int id = shift > 0 ? low + n : maxFieldId - n;
    FieldRecordBuffer original;
    if (!TakeRecord(kFieldDdf, kOpGetEqual, static_cast<std::int16_t>(id), original)) continue;
    FieldRecordValues values;
    UnpackFieldRecord(original, values);
    values.Id = static_cast<std::int16_t>(values.Id - shift);
    FieldRecordBuffer moved;
    PackFieldRecord(values, moved);
    PutRecord(kFieldDdf, moved);
  }
}

qw::EditorStep RemoveDefinition() {
  if (Editor.ChangedElsewhere) {
    if (Ask("CHANGED BY ANOTHER USER - REMOVE IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else if (Ask("REMOVE DDF ENTRY ? (Y/N)") != "Y") {
    return EditorStep::kStartEditor;
  }
  SpinnerOn = true;
  if (Editor.FileId == 0) return EditorStep::kStartEditor;
  return WriteInTransaction(WriteRemoval);
}

namespace {

// The removal's writes: the field block and the file record deleted, the
// later field and file ids closed up.
EditorStep WriteRemoval() {
  // Removed by another user too: nothing is left to remove.
  if (!StillTheEditedDefinition()) return EditorStep::kStartEditor;
  if (Editor.FirstFieldId != 0) {
    DeleteFieldBlock();
    // Close the gap: every later field moves down, and its file number
    // follows the renumbering of the files below.
    for (std::int16_t j = Editor.FirstFieldId;; ++j) {
      FieldRecordBuffer original;
      if (!TakeNextRecord(kFieldDdf, j, original)) break;
      FieldRecordValues values;
      UnpackFieldRecord(original, values);
      values.Id = j;
      --values.File;
      FieldRecordBuffer moved;
      PackFieldRecord(values, moved);
      PutRecord(kFieldDdf, moved);
    }
  } else {
    // No fields of its own: the later definitions' fields keep their ids
    // and only follow the renumbering of the files.
    std::vector<std::int16_t> later;
    Request(kFieldDdf, kOpGetGreater, 1, IdKey(Editor.FileId));
    while (Status == 0) {
      if (later.size() == kMostRecords) throw WriteRefused{kCorrupt, EditorStep::kStartEditor};
      later.push_back(IdAt(XFieldRecord.data()));
      Request(kFieldDdf, kOpGetNext, 1, KeyBuf);
    }
    for (std::int16_t id : later) {
      FieldRecordBuffer original;
      if (!TakeRecord(kFieldDdf, kOpGetEqual, id, original)) continue;
      FieldRecordValues values;
      UnpackFieldRecord(original, values);
      --values.File;
      FieldRecordBuffer moved;
      PackFieldRecord(values, moved);
      PutRecord(kFieldDdf, moved);
    }
  }

  FileRecordBuffer fileRecord;
  TakeRecord(kFileDdf, kOpGetEqual, Editor.FileId, fileRecord);
  for (std::int16_t j = Editor.FileId;; ++j) {
    FileRecordBuffer original;
    if (!TakeNextRecord(kFileDdf, j, original)) break;
    FileRecordBuffer moved = original;
    const std::string id = IdKey(j);
    std::memcpy(moved.data(), id.data(), 2);
    PutRecord(kFileDdf, moved);
  }
  return EditorStep::kStartEditor;
}

}  // namespace

namespace qw {

EditorStep RunEditorStep(EditorStep step) {
  switch (step) {
    case EditorStep::kStartEditor: return StartEditor();
    case EditorStep::kSelectDefinition: return SelectDefinition();
    case EditorStep::kEnterHeader: return EnterHeader();
    case EditorStep::kHandOver:
      Editor.PrevTop = -1;
      Editor.CurLine = 1;
      Editor.PrevCursor = -1;
      return Editor.NumLines > 0 ? EditorStep::kCommandPrompt : EditorStep::kEnterLineContinue;
    case EditorStep::kCommandPrompt: return CommandPrompt(true);
    case EditorStep::kPromptAgain: return CommandPrompt(false);
    case EditorStep::kEnterLineContinue: return EnterLine(true);
    case EditorStep::kEnterLineFirst: return EnterLine(false);
    case EditorStep::kLeaveEntry: return LeaveEntry();
    case EditorStep::kChangeHeader:
      Editor.Command = "C";
      return EnterHeader();
    case EditorStep::kUpdateDefinition: return UpdateDefinition();
    case EditorStep::kRemoveDefinition: return RemoveDefinition();
  }
  return EditorStep::kStartEditor;
}

}  // namespace qw

void DictionaryEditor() {
  EditorStep step = EditorStep::kStartEditor;
  for (;;) {
    // A run-time error skips the step: the edit starts a new cycle.
    EditorStep next = EditorStep::kStartEditor;
    ErrorTrap([&] { next = qw::RunEditorStep(step); });
    step = next;
  }
}
