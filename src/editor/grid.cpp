// The field grid: twelve lines of the field list with the cursor line's
// markers, the entry of a line's four inputs, and the command prompt with
// its cursor keys, insert and delete.
#include <algorithm>

#include "editor/editor.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/field_input.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

const std::string kPrompt =
    "PRESS (A)MEND LINE, (C)HANGE HEADER, (R)EMOVE, (U)PDATE DDF or <ESC> TO ABORT";
// The prompt's line has no room left: the key of the key screen stands in the
// window's frame.
const std::string kGridHint = "(K)EYS";

std::string Number(std::int16_t value, std::int16_t width) {
  return FormatNumber(std::to_string(value), width, 0);
}

// The limits in kLineInputs end at 9999, well inside 16 bits; a limit above 32767 would not fit
// this cast.
std::int16_t WholeNumber(const std::string& text) {
  return static_cast<std::int16_t>(NumericValue(text));
}

}  // namespace

std::int16_t DictionaryEditor::RowOf(std::int16_t line) const {
  return static_cast<std::int16_t>(line - Editor.TopLine + 10);
}

void DictionaryEditor::ShowGrid() {
  Editor.TopLine = static_cast<std::int16_t>((Editor.CurLine - 1) / 12 * 12 + 1);
  if (Editor.TopLine != Editor.PrevTop) {
    Editor.PrevTop = Editor.TopLine;
    for (std::int16_t line = Editor.TopLine; line < Editor.TopLine + 12; ++line) {
      const std::int16_t row = RowOf(line);
      if (line > Editor.NumLines) {
        PrintAt(tk, std::string(74, ' '), row, 4);
        continue;
      }
      const FieldLine& field = Editor.Line(line);
      PrintAtHighlight(tk, " ", row, 4);
      PrintAt(tk, Padded(field.Name, 20), row, 5);
      PrintAt(tk, Number(field.DataType, 2), row, 43);
      PrintAt(tk, Number(field.Size, 4), row, 59);
      PrintAt(tk, Number(field.Decimals, 2), row, 75);
      PrintAtHighlight(tk, " ", row, 77);
    }
    FrameHint(tk, kGridHint);
    Editor.PrevCursor = -1;
  }
  PrintAt(tk, Number(Editor.CurLine, 4), 4, 52);
  PrintAt(tk, Number(Editor.NumLines, 4), 4, 73);
  if (Editor.PrevCursor != Editor.CurLine) {
    if (Editor.PrevCursor != -1) {
      PrintAtHighlight(tk, " ", RowOf(Editor.PrevCursor), 4);
      PrintAtHighlight(tk, " ", RowOf(Editor.PrevCursor), 77);
    }
    PrintAtHighlight(tk, ">", RowOf(Editor.CurLine), 4);
    PrintAtHighlight(tk, "<", RowOf(Editor.CurLine), 77);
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

// Columns and lengths match what ShowGrid prints, so an input lies exactly over the shown value;
// change both together.
constexpr LineInput kLineInputs[] = {
    {"ENTER FIELD DESCRIPTION", 5, 20, 0, 0, nullptr, false},
    {"ENTER DATA TYPE (0-13) CHECK RECORD MANAGER MANUAL FOR TYPES", 43, 2, 0, 13, &FieldLine::DataType, true},
    {"ENTER FIELD SIZE", 59, 4, 1, 9999, &FieldLine::Size, false},
    {"ENTER DECIMAL PLACES (IF APPLICABLE)", 75, 2, 0, 10, &FieldLine::Decimals, true},
};

}  // namespace

EditorStep DictionaryEditor::EnterLine(bool continuation) {
  for (;;) {
    if (continuation) {
      if (Editor.CurLine == Editor.NumLines + 2) --Editor.CurLine;
      ShowGrid();
    }
    continuation = true;
    FieldLine& line = Editor.Line(Editor.CurLine);
    const std::int16_t row = RowOf(Editor.CurLine);
    std::size_t input = 0;
    while (input < std::size(kLineInputs)) {
      const LineInput& in = kLineInputs[input];
      std::int16_t* number = in.number ? &(line.*in.number) : nullptr;
      if (in.offerZero && *number == 0) PrintAt(tk, " 0", row, in.column);
      StatusMessage(tk, in.prompt, 0);
      SetCursor(tk, row, in.column);
      const std::string value = FieldInput(tk, number ? 2 : 1, in.length, 0, in.low, in.high);
      if (value == kEscValue) {
        if (input == 0) return EditorStep::kLeaveEntry;
        --input;  // back to the input before
        continue;
      }
      if (number) {
        *number = WholeNumber(value);
      } else if (IsBlank(value)) {
        Beep(tk);  // a field needs a name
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

EditorStep DictionaryEditor::LeaveEntry() {
  if (Editor.CurLine == Editor.NumLines + 1) {
    if (Editor.CurLine <= MaxLines) {
      Editor.Line(Editor.CurLine) = FieldLine{};
      PrintAt(tk, std::string(72, ' '), RowOf(Editor.CurLine), 5);
    }
    Editor.CurLine = Editor.NumLines > 0 ? Editor.NumLines : 1;
  }
  ShowGrid();
  return EditorStep::kCommandPrompt;
}

namespace {

// What a key does at the prompt: an action on the editor that names the
// step to follow. The prompt's own steps keep the prompt going, drawing the
// grid first (kCommandPrompt) or not (kPromptAgain).
struct PromptKey {
  std::string key;
  EditorStep (*action)(DictionaryEditor&);
};

template <EditorStep step>
EditorStep GoTo(DictionaryEditor&) {
  return step;
}

// The cursor to line `to`; a beep, and no move, when it stands at `limit`.
EditorStep MoveCursor(DictionaryEditor& e, int limit, int to) {
  if (e.Editor.CurLine == limit) {
    Beep(e.tk);
  } else {
    e.Editor.CurLine = static_cast<std::int16_t>(to);
  }
  return EditorStep::kCommandPrompt;
}

// The keys the prompt answers; any other key does nothing. PgUp and PgDn
// move 13 lines, while a page holds 12.
const PromptKey kPromptKeys[] = {
    {std::string(1, kEsc),
     [](DictionaryEditor& e) {
       return Ask(e.tk, "ABORT DDF EDIT ? (Y/N)") == "Y" ? EditorStep::kStartEditor : EditorStep::kPromptAgain;
     }},
    {"U", GoTo<EditorStep::kUpdateDefinition>},
    {"C", GoTo<EditorStep::kChangeHeader>},
    {"R", GoTo<EditorStep::kRemoveDefinition>},
    {"A", GoTo<EditorStep::kEnterLineFirst>},
    {"K", GoTo<EditorStep::kKeyScreen>},
    {ExtendedKey(kScanHome), [](DictionaryEditor& e) { return MoveCursor(e, 1, 1); }},
    {ExtendedKey(kScanEnd),
     [](DictionaryEditor& e) {
       const int lines = e.Editor.NumLines;
       return MoveCursor(e, lines, std::max(lines, 1));
     }},
    {ExtendedKey(kScanPgUp),
     [](DictionaryEditor& e) { return MoveCursor(e, 1, std::max(1, e.Editor.CurLine - 13)); }},
    {ExtendedKey(kScanPgDn),
     [](DictionaryEditor& e) {
       const int lines = e.Editor.NumLines;
       return MoveCursor(e, lines, std::max(1, std::min(e.Editor.CurLine + 13, lines)));
     }},
    {ExtendedKey(kScanUp), [](DictionaryEditor& e) { return MoveCursor(e, 1, e.Editor.CurLine - 1); }},
    {ExtendedKey(kScanDown),
     [](DictionaryEditor& e) {
       if (e.Editor.CurLine == MaxLines) {
         Beep(e.tk);
         return EditorStep::kCommandPrompt;
       }
       ++e.Editor.CurLine;
       // Past the last line a new one is entered.
       return e.Editor.CurLine > e.Editor.NumLines ? EditorStep::kEnterLineContinue : EditorStep::kCommandPrompt;
     }},
    {ExtendedKey(kScanIns),
     [](DictionaryEditor& e) {
       e.InsertLine();
       return EditorStep::kCommandPrompt;
     }},
    {ExtendedKey(kScanDel),
     [](DictionaryEditor& e) {
       if (e.Editor.NumLines == 0) {
         Beep(e.tk);  // nothing to delete
         return EditorStep::kCommandPrompt;
       }
       e.DeleteLine();
       if (e.Editor.CurLine <= e.Editor.NumLines) return EditorStep::kCommandPrompt;
       // The last line went: a replacement may be entered at once.
       e.ShowGrid();
       return EditorStep::kEnterLineFirst;
     }},
};

}  // namespace

EditorStep DictionaryEditor::CommandPrompt(bool showGrid) {
  for (;;) {
    if (showGrid) ShowGrid();
    StatusMessage(tk, kPrompt, 0);
    // The hidden cursor waits on the cursor line, for a screen reader to
    // follow and where a terminal that cannot hide it shows it.
    SetCursor(tk, RowOf(Editor.CurLine), 5);
    const std::string key = GetKey(tk);
    const auto found = std::find_if(std::begin(kPromptKeys), std::end(kPromptKeys),
                                    [&](const PromptKey& k) { return k.key == key; });
    const EditorStep next = found != std::end(kPromptKeys) ? found->action(*this) : EditorStep::kCommandPrompt;
    if (next != EditorStep::kCommandPrompt && next != EditorStep::kPromptAgain) return next;
    showGrid = next == EditorStep::kCommandPrompt;
  }
}

void DictionaryEditor::InsertLine() {
  if (Editor.NumLines == MaxLines) KeepDeletedName(Editor.Line(MaxLines));  // pushed off the list
  for (std::int16_t i = MaxLines; i > Editor.CurLine; --i) {
    Editor.Line(i) = Editor.Line(i - 1);
  }
  Editor.Line(Editor.CurLine) = FieldLine{};
  if (Editor.NumLines < MaxLines) ++Editor.NumLines;
  Editor.PrevTop = -1;
}

void DictionaryEditor::KeepDeletedName(const FieldLine& line) {
  if (line.Tag != 0) Editor.DeletedLineNames[line.Tag] = Trimmed(line.Name);
}

void DictionaryEditor::DeleteLine() {
  KeepDeletedName(Editor.Line(Editor.CurLine));
  for (std::int16_t i = Editor.CurLine; i < MaxLines; ++i) {
    Editor.Line(i) = Editor.Line(i + 1);
  }
  Editor.Line(MaxLines) = FieldLine{};
  Editor.PrevTop = -1;
  --Editor.NumLines;
}

}  // namespace qw
