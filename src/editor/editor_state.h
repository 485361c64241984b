// The state of the definition being edited, and the steps of the editing
// cycle that the editor and its writes name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "screen/runtime_error.h"

namespace qw {

// One line of the field list.
struct FieldLine {
  std::string Name;            // Xe$Name, up to 20 characters; empty when never filled
  std::int16_t DataType = 0;   // 0 to 13
  std::int16_t Size = 0;       // 1 to 9999 when entered
  std::int16_t Decimals = 0;   // 0 to 10
  std::int16_t FieldId = 0;    // the Xe$Id it was loaded from; 0 when entered here
  // What key segments name the line by: its FieldId when loaded, one of
  // kFirstNewTag and up once a segment names a line entered here; 0 none.
  std::int32_t Tag = 0;
};

inline constexpr std::int32_t kFirstNewTag = 100000;

// One segment of a key of the edited definition, as the key screen shows
// it: the line of the field it names, by the line's Tag.
struct KeySegment {
  std::int16_t Number = 0;  // Xi$Number
  std::int16_t Part = 0;    // Xi$Part
  std::int32_t LineTag = 0;
  std::uint16_t Flags = 0;  // Xi$Flags, the stored 16 bits
  bool operator==(const KeySegment&) const = default;
};

inline constexpr std::int16_t MaxLines = 200;

// The state of the definition being edited: all of it belongs to one
// editing cycle, and a new cycle replaces it whole with a fresh value, so
// nothing of an unfinished edit survives. What outlives a cycle is kept by
// the editor, not here.
struct EditorState : FileRecordValues {
  std::int16_t FirstFieldId = 0;  // the definition's block of field ids
  std::int16_t LastFieldId = 0;
  // Line `n` of the field list, 1 to MaxLines; a slot above NumLines is
  // empty. A line outside the list is a run-time error (an argument out
  // of range).
  FieldLine& Line(int n) { return lines_[Slot(n)]; }
  const FieldLine& Line(int n) const { return lines_[Slot(n)]; }
  std::int16_t NumLines = 0;
  std::int16_t CurLine = 1;
  std::int16_t TopLine = 1;
  std::int16_t PrevTop = -1;
  std::int16_t PrevCursor = -1;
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
  // Of those, it was found gone (removed, or renamed away from its loaded
  // description): whatever holds that description later is a definition
  // this user never loaded, so U stores the edit anew and R has nothing to
  // remove.
  bool RemovedElsewhere = false;
  // The definition's key segments whose fields are its own lines, by key
  // number and part; the INDEX.DDF records of its file id as loaded, those
  // left by another tool on fields not its own included.
  std::vector<KeySegment> Keys;
  std::vector<IndexRecordBuffer> LoadedKeys;
  // Keys changed on the key screen: U checks their shape before it writes.
  bool KeysChanged = false;
  std::int32_t NextTag = kFirstNewTag;
  std::int16_t KeyLine = 1;  // the key screen's cursor line
  // The names of the lines deleted in this edit that segments named, by Tag,
  // as the lines last had them: what a key still on one is told by.
  std::map<std::int32_t, std::string> DeletedLineNames;

 private:
  static std::size_t Slot(int n) {
    if (n < 1 || n > MaxLines) throw RuntimeError(kErrorIllegalCall);
    return static_cast<std::size_t>(n - 1);
  }
  std::array<FieldLine, MaxLines> lines_;
};

// The line (1 to NumLines) whose Tag is `tag`, or 0 when none is.
inline std::int16_t LineOfTag(const EditorState& editor, std::int32_t tag) {
  for (std::int16_t i = 1; i <= editor.NumLines; ++i) {
    if (editor.Line(i).Tag == tag) return i;
  }
  return 0;
}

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
  kKeyScreen,
};

}  // namespace qw
