// The editing cycle's steps and dialogs: the selection, the load, the
// header entry, the questions before an update or a removal and the
// messages after them, and the loop that runs the steps.
#include "editor/editor.h"

#include <algorithm>
#include <vector>

#include "dictionary/access.h"
#include "dictionary/shut_down.h"
#include "dictionary/statuses.h"
#include "editor/writes.h"
#include "lists/record_browser.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_trap.h"
#include "screen/field_input.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

EditorState Editor;

using qw::EditorStep;
using qw::GetLe16;
using qw::IsBlank;
using qw::kEscValue;
using qw::Padded;
using qw::ReadResult;
using qw::Request;

namespace qw {

std::string Ask(const std::string& question) {
  StatusMessage(question, 0);
  std::string answer;
  AskYesNo(answer);
  return answer;
}

}  // namespace qw

namespace {

void ClearLines() {
  for (FieldLine& line : Editor.Lines) line = FieldLine{};
  Editor.NumLines = 0;
}

// A dictionary this program may only read is said as soon as an edit
// begins, and again instead of any write. True when it is one.
bool SayIfReadOnly() {
  if (!DictionaryReadOnly()) return false;
  MessageBox(qw::kReadOnlyDictionary, 0);
  return true;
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
    SayIfReadOnly();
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
  switch (qw::ReadDefinition(id, record, fields)) {
    case ReadResult::kOk: break;
    case ReadResult::kNotFound: MessageBox("RECORD NOT FOUND !!!", 0); return EditorStep::kStartEditor;
    case ReadResult::kBusy: MessageBox("DICTIONARY IN USE - PLEASE TRY AGAIN", 0); return EditorStep::kStartEditor;
    case ReadResult::kCorrupt: MessageBox(qw::kRecordsCorrupt, 0); return EditorStep::kStartEditor;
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
    Editor.FirstFieldId = GetLe16(fields.front().data());
    Editor.LastFieldId = GetLe16(fields.back().data());
  }
  Editor.LoadedFields = std::move(fields);
  if (Editor.UnloadedFields > 0) MessageBox("ONLY THE FIRST 200 FIELDS ARE SHOWN", 0);
  SayIfReadOnly();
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
      if (Status == qw::status::kOk && GetLe16(XFileRecord.data()) != Editor.FileId) {
        MessageBox("FILE ALREADY EXISTS !!!", 0);
        PrintAt(Padded(Editor.FileName, 20), 4, 12);
        continue;
      }
    }
    Editor.FileName = value;
    if (!changing && Editor.FileId == 0) {
      Request(kFileDdf, kOpGetEqual, 1, Editor.FileName);
      if (Status == qw::status::kOk) {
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

qw::EditorStep UpdateDefinition() {
  if (SayIfReadOnly()) return EditorStep::kCommandPrompt;
  if (Editor.ChangedElsewhere) {
    if (qw::Ask("CHANGED BY ANOTHER USER - WRITE OVER IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else {
    const std::string answer = qw::Ask("UPDATE DDF ? (Y/N)");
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
  const qw::WriteResult result = qw::WriteUpdate();
  if (!result.written) MessageBox(result.message, 0);
  return result.next;
}

qw::EditorStep RemoveDefinition() {
  if (SayIfReadOnly()) return EditorStep::kCommandPrompt;
  if (Editor.ChangedElsewhere) {
    if (qw::Ask("CHANGED BY ANOTHER USER - REMOVE IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else if (qw::Ask("REMOVE DDF ENTRY ? (Y/N)") != "Y") {
    return EditorStep::kStartEditor;
  }
  SpinnerOn = true;
  if (Editor.FileId == 0) return EditorStep::kStartEditor;
  const qw::WriteResult result = qw::WriteRemoval();
  if (!result.written) MessageBox(result.message, 0);
  return result.next;
}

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
    // Between steps no transaction runs: the note of a connection made
    // again during the step holds nothing up.
    if (TakeConnectionRestored()) {
      StatusMessage(qw::kConnectionRestored, 0);
      qw::PauseWithoutPoll(1000);
    }
  }
}
