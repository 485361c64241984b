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

#include "dictionary/access.h"
#include "editor/editor_state.h"
#include "editor/writes.h"
#include "screen/toolkit.h"

namespace qw {

// The status line's note after the record manager made its lost connection
// to the server again.
inline const std::string kConnectionRestored = "CONNECTION TO THE SERVER RESTORED";

// What a dictionary this program may only read is told at every load and
// instead of any write.
inline const std::string kReadOnlyDictionary = "READ ONLY - CHANGES CANNOT BE WRITTEN";

// The toolkit's answer for Esc.
inline const std::string kEscValue(1, '\x1b');

// Asks `question` on the status line: "Y", "N" or Esc.
std::string Ask(Toolkit& tk, const std::string& question);

// Shows `hint` in brackets in the bottom edge of the editor's window, ending
// two cells before its corner, over whatever hint stood there: keys of the
// grid below it, beside those its prompt names.
void FrameHint(Toolkit& tk, const std::string& hint);

// The editor: the definition being edited, and its steps on it, which draw
// through the toolkit and read and write through the access layer.
class DictionaryEditor {
 public:
  DictionaryEditor(Toolkit& tk, DictionaryAccess& access);

  // Runs the editor until the user leaves it. Never returns: Esc in the file
  // selection ends the program through ShutDown.
  [[noreturn]] void Run();

  // Runs one step and names the next.
  EditorStep RunEditorStep(EditorStep step);

  // The steps, on the editor state.
  EditorStep StartEditor();
  void DrawEditorScreen();
  EditorStep SelectDefinition();
  // Loads the definition whose description is `description` (as the list
  // showed it), as it stands now; one no longer there is said, and a new
  // cycle lists afresh.
  EditorStep LoadDefinition(const std::string& description);
  // The description and location, asked for a new definition and for the
  // change-header command (`changing`, whose Esc goes back to the prompt);
  // a loaded definition otherwise goes straight on to the grid.
  EditorStep EnterHeader(bool changing);
  void ShowGrid();
  EditorStep EnterLine(bool continuation);
  EditorStep LeaveEntry();
  EditorStep CommandPrompt(bool showGrid);
  void InsertLine();
  void DeleteLine();
  EditorStep UpdateDefinition();
  EditorStep RemoveDefinition();
  // The key screen: the definition's key segments, amended, inserted and
  // deleted there; Esc goes back to the field prompt.
  EditorStep KeyScreen();

  Toolkit& tk;
  DictionaryAccess& access;
  EditorState Editor;
  DefinitionWrites writes{Editor, access};

 private:
  bool SayIfReadOnly();
  // The description the definition was loaded with, 20 characters; empty
  // for a new definition.
  std::string LoadedDescription() const;
  std::int16_t UnstorableLine(std::string& problem) const;
  std::int16_t RowOf(std::int16_t line) const;
  // The segments among `segments` (the file's INDEX.DDF records) whose
  // fields are loaded lines, by key number and part.
  std::vector<KeySegment> KeysOfLines(const std::vector<IndexRecordBuffer>& segments) const;
  void ShowKeys(std::int16_t top);
  // Amends segment `at` (0-based); `inserting`: it was put in at the cursor
  // with Ins, and taking a key number and part another segment has moves
  // that key's parts from there on one part along.
  bool AmendKey(std::size_t at, bool inserting);
  std::int32_t TagOf(std::int16_t line);
  // True when `tag` is the id of one of the definition's fields past the
  // 200 lines the list holds.
  bool PastTheList(std::int32_t tag) const;
  // The name of the loaded field whose id is `tag`, as stored, or "?".
  std::string StoredName(std::int32_t tag) const;
  // The name the deleted line `tag` last had, or "?".
  std::string DeletedLineName(std::int32_t tag) const;
  // Remembers the name of `line`, about to leave the list, for the keys
  // that may still name it.
  void KeepDeletedName(const FieldLine& line);
  // The first segment (1-based) whose line was deleted, with the message
  // that names it; segment 0 when there is none.
  struct DeletedLineKey {
    std::int16_t segment = 0;
    std::string message;
  };
  DeletedLineKey KeyOfDeletedLine() const;
  // The first segment (1-based) of a key that cannot be stored, with its
  // problem; 0 when all can be.
  std::int16_t MisshapenKey(std::string& problem) const;
};

}  // namespace qw
