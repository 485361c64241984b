// The dictionary editor: the program's one working screen. It works in
// cycles: each cycle clears the edit state, draws the screen, lets the user
// pick a file definition (or add one) through the record browser, loads its
// field lines, and hands over to the field grid with its command prompt,
// from which the definition is updated, removed or abandoned. Every way out
// of an edit starts a new cycle; Esc in the selection ends the program.
//
// The cycle is a loop over steps, each step naming the next, so a run of any
// length keeps a flat call stack.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/records.h"

// One line of the field list.
struct FieldLine {
  std::string Name;            // Xe$Name, up to 20 characters; empty when never filled
  std::int16_t DataType = 0;   // 0 to 13
  std::int16_t Size = 0;       // 1 to 9999 when entered
  std::int16_t Decimals = 0;   // 0 to 10
  std::int16_t FieldId = 0;    // the Xe$Id it was loaded from; 0 when entered here
};

inline constexpr std::int16_t MaxLines = 200;

// The state of the definition being edited.
struct EditorState : FileRecordValues {
  std::int16_t FirstFieldId = 0;  // the definition's block of field ids
  std::int16_t LastFieldId = 0;
  std::array<FieldLine, MaxLines + 1> Lines;  // 1 to 200; slot 0 unused
  std::int16_t NumLines = 0;
  std::int16_t CurLine = 1;
  std::int16_t TopLine = 1;
  std::int16_t PrevTop = -1;
  std::int16_t PrevCursor = -1;
  std::string Command;
  // Field records of the definition past the 200 the list can hold: such a
  // definition can be looked at and removed, not updated.
  int UnloadedFields = 0;
  // The definition as it was loaded, so that a write can tell whether
  // another user changed it meanwhile: its FILE.DDF record (empty for a new
  // definition) and all its field records, in field-id order.
  std::string LoadedRecord;
  std::vector<FieldRecordBuffer> LoadedFields;
  // The user has been told that another user changed or removed the
  // definition: the next U or R, once confirmed, writes over that change.
  bool ChangedElsewhere = false;
};

extern EditorState Editor;

// Runs the editor until the user leaves it. Never returns: Esc in the file
// selection ends the program through ShutDown.
[[noreturn]] void DictionaryEditor();

namespace qw {

// The steps of the editing cycle.
enum class EditorStep {
  kStartEditor,
  kSelectDefinition,
  kEnterHeader,
  kHandOver,
  kCommandPrompt,       // the prompt, drawing the grid first
  kPromptAgain,         // the prompt without drawing the grid
  kEnterLineContinue,   // the line entry as a continuation
  kEnterLineFirst,      // the line entry at its first input
  kLeaveEntry,
  kChangeHeader,
  kUpdateDefinition,
  kRemoveDefinition,
};

// Runs one step and names the next.
EditorStep RunEditorStep(EditorStep step);

// The status line's note after the record manager made its lost connection
// to the server again.
inline const std::string kConnectionRestored = "CONNECTION TO THE SERVER RESTORED";

// What a dictionary this program may only read is told at every load and
// instead of any write.
inline const std::string kReadOnlyDictionary = "READ ONLY - CHANGES CANNOT BE WRITTEN";

// The toolkit's answer for Esc.
inline const std::string kEscValue(1, '\x1b');

// Asks `question` on the status line: "Y", "N" or Esc.
std::string Ask(const std::string& question);

}  // namespace qw

// The steps, on the editor state.
qw::EditorStep StartEditor();
void DrawEditorScreen();
qw::EditorStep SelectDefinition();
qw::EditorStep LoadDefinition(const std::string& id);
qw::EditorStep EnterHeader();
void ShowGrid();
qw::EditorStep EnterLine(bool continuation);
qw::EditorStep LeaveEntry();
qw::EditorStep CommandPrompt(bool showGrid);
void InsertLine();
void DeleteLine();
qw::EditorStep UpdateDefinition();
void MoveFieldBlock(std::int16_t maxFieldId);
qw::EditorStep RemoveDefinition();
