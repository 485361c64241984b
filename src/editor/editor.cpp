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
#include "platform/cp437.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_trap.h"
#include "screen/field_input.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {

// The answer is compared by the callers with "Y", "N" and kEscValue; one that tests only for "Y"
// takes Esc as a no.
std::string Ask(Toolkit& tk, const std::string& question) {
  StatusMessage(tk, question, 0);
  return AskYesNo(tk);
}

void FrameHint(Toolkit& tk, const std::string& hint) {
  PrintAt(tk, std::string(74, '\xCD'), 22, 4);  // ═
  const auto column = static_cast<std::int16_t>(76 - hint.size() - 1);
  PrintAt(tk, "[", 22, column);
  PrintAtHighlight(tk, hint, 22, static_cast<std::int16_t>(column + 1));
  PrintAt(tk, "]", 22, 76);
}

DictionaryEditor::DictionaryEditor(Toolkit& tk, DictionaryAccess& access) : tk(tk), access(access) {}

// A dictionary this program may only read is said as soon as an edit
// begins, and again instead of any write. True when it is one.
bool DictionaryEditor::SayIfReadOnly() {
  if (!access.DictionaryReadOnly()) return false;
  MessageBox(tk, kReadOnlyDictionary, 0);
  return true;
}

std::string DictionaryEditor::LoadedDescription() const {
  if (Editor.LoadedRecord.empty()) return {};
  return Padded(UnpackFileRecord(RecordBuffer<kFileRecordLength>(Editor.LoadedRecord)).FileName, 20);
}

// The lines that cannot be stored: a message and the line, or 0 when all
// can be.
std::int16_t DictionaryEditor::UnstorableLine(std::string& problem) const {
  long total = 0;
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) {
    const FieldLine& line = Editor.Line(i);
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
      if (Padded(Editor.Line(j).Name, 20) == name) {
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

EditorStep DictionaryEditor::StartEditor() {
  // Nothing of the last edit survives, not even on the screen.
  Editor = {};
  DrawEditorScreen();
  access.SpinnerOn = false;
  return EditorStep::kSelectDefinition;
}

void DictionaryEditor::DrawEditorScreen() {
  TitleBar(tk, kProgramTitle);
  DrawBox(tk, 4, 4, 21, 77, tk.WindowColour, 0, 2);
  PrintAtHighlight(tk, "File : ", 4, 5);
  PrintAt(tk, Padded(Editor.FileName, 20), 4, 12);
  PrintAtHighlight(tk, "Field No : ", 4, 41);
  PrintAtHighlight(tk, "Total Fields : ", 4, 58);
  PrintAtHighlight(tk, "Path : ", 6, 5);
  // The rule is 76 cells wide, columns 3 to 78: a joint, 74 line characters and a joint. The fill
  // bytes are already in code page 437; only the joints are converted from UTF-8.
  PrintAt(tk, Cp437FromUtf8("╠") + std::string(74, '\xCD') + Cp437FromUtf8("╣"), 7, 3);  // ═
  PrintAtHighlight(tk, "Field Name                     Data Type        Field Size         DecPL", 8, 5);
  PrintAt(tk, Cp437FromUtf8("╟") + std::string(74, '\xC4') + Cp437FromUtf8("╢"), 9, 3);  // ─
}

EditorStep DictionaryEditor::SelectDefinition() {
  std::string key;
  // The list hands back the description it showed, not the id it read:
  // another user may renumber the definitions while it is on the screen.
  const std::string result = RecordBrowser(tk, access.FileTable[kFileDdf].name, 1, key, "File Details",
                                           "3,20#3,20#* Add Indexed File *", access.WorkBuffer);
  if (result == kEscValue) ShutDown(access);
  if (result == "\r") {
    SayIfReadOnly();
    Editor.FileId = 0;
    Editor.FirstFieldId = 0;
    Editor.LastFieldId = 0;
    return EditorStep::kEnterHeader;
  }
  return LoadDefinition(result);
}

EditorStep DictionaryEditor::LoadDefinition(const std::string& description) {
  StatusMessage(tk, "Please Wait.....", 0);
  FileRecordBuffer record;
  std::vector<FieldRecordBuffer> fields;
  std::vector<IndexRecordBuffer> segments;
  switch (writes.ReadDefinition(description, record, fields, &segments)) {
    case ReadResult::kOk: break;
    // Gone since the list was drawn: a new cycle lists what stands now.
    case ReadResult::kNotFound: MessageBox(tk, kRemovedElsewhere, 0); return EditorStep::kStartEditor;
    case ReadResult::kBusy: MessageBox(tk, "DICTIONARY IN USE - PLEASE TRY AGAIN", 0); return EditorStep::kStartEditor;
    case ReadResult::kCorrupt: MessageBox(tk, kRecordsCorrupt, 0); return EditorStep::kStartEditor;
  }
  static_cast<FileRecordValues&>(Editor) = UnpackFileRecord(record);
  Editor.LoadedRecord.assign(record.begin(), record.end());
  PrintAt(tk, Editor.FileName, 4, 12);
  PrintAt(tk, Editor.FileLoc, 6, 12);

  // All the definition's records are read, so its block is known whole even
  // when the list cannot hold every line. They stand in the order of their
  // field ids: the order of the fields in the record.
  const std::size_t kept = std::min<std::size_t>(fields.size(), MaxLines);
  for (std::size_t i = 0; i < kept; ++i) {
    const FieldRecordValues values = UnpackFieldRecord(fields[i]);
    FieldLine& line = Editor.Line(static_cast<int>(i) + 1);
    line = {values.Name, values.DataType, values.Size, values.Dec, values.Id, values.Id};
  }
  Editor.NumLines = static_cast<std::int16_t>(kept);
  Editor.UnloadedFields = static_cast<int>(fields.size() - kept);
  if (!fields.empty()) {
    Editor.FirstFieldId = UnpackFieldRecord(fields.front()).Id;
    Editor.LastFieldId = UnpackFieldRecord(fields.back()).Id;
  }
  Editor.LoadedFields = std::move(fields);
  Editor.Keys = KeysOfLines(segments);
  Editor.LoadedKeys = std::move(segments);
  if (Editor.UnloadedFields > 0) MessageBox(tk, "ONLY THE FIRST 200 FIELDS ARE SHOWN", 0);
  SayIfReadOnly();
  return EditorStep::kEnterHeader;
}

EditorStep DictionaryEditor::EnterHeader(bool changing) {
  if (Editor.FileId != 0 && !changing) return EditorStep::kHandOver;
  for (;;) {
    StatusMessage(tk, "ENTER UNIQUE FILE DESCRIPTION (eg CLIENT FILE)", 0);
    SetCursor(tk, 4, 12);
    std::string value = FieldInput(tk, 1, 20, 0, 0, 0);
    if (value == kEscValue) return changing ? EditorStep::kLeaveEntry : EditorStep::kStartEditor;
    if (IsBlank(value)) {
      Beep(tk);
      continue;
    }
    if (changing) {
      // Another definition with this description would make the update
      // fail: the description is refused and asked again, the edit kept.
      // The definition's own is the one it was loaded with, whatever id
      // other users' renumbering has given it since.
      if (writes.Request(kFileDdf, kOpGetEqual, 1, value) == status::kOk &&
          Padded(value, 20) != LoadedDescription()) {
        MessageBox(tk, "FILE ALREADY EXISTS !!!", 0);
        PrintAt(tk, Padded(Editor.FileName, 20), 4, 12);
        continue;
      }
    }
    Editor.FileName = value;
    if (!changing && Editor.FileId == 0) {
      if (writes.Request(kFileDdf, kOpGetEqual, 1, Editor.FileName) == status::kOk) {
        MessageBox(tk, "FILE ALREADY EXISTS !!!", 0);
        return EditorStep::kStartEditor;
      }
    }

    bool back = false;
    for (;;) {
      StatusMessage(tk, "ENTER FILE LOCATION (eg F:\\DATA\\CLIENTS.DAT)", 0);
      SetCursor(tk, 6, 12);
      value = FieldInput(tk, 1, 60, 0, 0, 0);
      if (value == kEscValue) {
        back = true;
        break;
      }
      if (IsBlank(value)) {
        Beep(tk);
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

EditorStep DictionaryEditor::UpdateDefinition() {
  if (SayIfReadOnly()) return EditorStep::kCommandPrompt;
  if (Editor.ChangedElsewhere) {
    if (Ask(tk, "CHANGED BY ANOTHER USER - WRITE OVER IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else {
    const std::string answer = Ask(tk, "UPDATE DDF ? (Y/N)");
    if (answer == kEscValue) return EditorStep::kCommandPrompt;
    if (answer == "N") return EditorStep::kStartEditor;
  }
  if (Editor.NumLines == 0) {
    MessageBox(tk, "DDF MUST HAVE FIELD DESCRIPTIONS / TO REMOVE COMPLETE ENTRY USE 'R' COMMAND", 0);
    return EditorStep::kStartEditor;
  }
  std::string problem;
  if (const std::int16_t bad = UnstorableLine(problem)) {
    Editor.CurLine = bad;
    MessageBox(tk, problem, 0);
    return EditorStep::kCommandPrompt;
  }
  if (const DeletedLineKey lost = KeyOfDeletedLine(); lost.segment != 0) {
    Editor.KeyLine = lost.segment;
    MessageBox(tk, lost.message, 0);
    return EditorStep::kKeyScreen;
  }
  if (Editor.KeysChanged) {
    if (const std::int16_t bad = MisshapenKey(problem)) {
      Editor.KeyLine = bad;
      MessageBox(tk, problem, 0);
      return EditorStep::kKeyScreen;
    }
  }
  if (Editor.UnloadedFields > 0) {
    // Writing the list back would lose the fields it could not hold.
    MessageBox(tk, "MORE THAN 200 FIELDS - THIS ENTRY CANNOT BE UPDATED", 0);
    return EditorStep::kCommandPrompt;
  }
  access.SpinnerOn = true;
  const WriteResult result = writes.WriteUpdate();
  if (!result.written) MessageBox(tk, result.message, 0);
  return result.next;
}

EditorStep DictionaryEditor::RemoveDefinition() {
  if (SayIfReadOnly()) return EditorStep::kCommandPrompt;
  if (Editor.ChangedElsewhere) {
    if (Ask(tk, "CHANGED BY ANOTHER USER - REMOVE IT ? (Y/N)") != "Y") return EditorStep::kCommandPrompt;
  } else if (Ask(tk, "REMOVE DDF ENTRY ? (Y/N)") != "Y") {
    return EditorStep::kStartEditor;
  }
  access.SpinnerOn = true;
  // A definition with id 0 was never stored, so there is nothing to delete and dropping the edit
  // is enough.
  if (Editor.FileId == 0) return EditorStep::kStartEditor;
  const WriteResult result = writes.WriteRemoval();
  if (!result.written) MessageBox(tk, result.message, 0);
  return result.next;
}

EditorStep DictionaryEditor::RunEditorStep(EditorStep step) {
  switch (step) {
    case EditorStep::kStartEditor: return StartEditor();
    case EditorStep::kSelectDefinition: return SelectDefinition();
    case EditorStep::kEnterHeader: return EnterHeader(false);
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
    case EditorStep::kChangeHeader: return EnterHeader(true);
    case EditorStep::kUpdateDefinition: return UpdateDefinition();
    case EditorStep::kRemoveDefinition: return RemoveDefinition();
    case EditorStep::kKeyScreen: return KeyScreen();
  }
  return EditorStep::kStartEditor;
}

// Each step returns the one to run next. The loop has no exit of its own: the program is left by
// the exception ShutDown throws, as on Esc in the selection.
void DictionaryEditor::Run() {
  EditorStep step = EditorStep::kStartEditor;
  for (;;) {
    // A run-time error skips the step: the edit starts a new cycle.
    EditorStep next = EditorStep::kStartEditor;
    // The assignment happens only if the step returns, so a step cut short by an error leaves next
    // at kStartEditor.
    ErrorTrap(tk, [&] { next = RunEditorStep(step); });
    step = next;
    // Between steps no transaction runs: the note of a connection made
    // again during the step holds nothing up.
    if (TakeConnectionRestored()) {
      StatusMessage(tk, kConnectionRestored, 0);
      PauseWithoutPoll(tk, 1000);
    }
  }
}

}  // namespace qw
