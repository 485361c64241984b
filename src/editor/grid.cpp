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

std::string Number(std::int16_t value, std::int16_t width) {
  return FormatNumber(std::to_string(value), width, 0);
}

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

EditorStep DictionaryEditor::CommandPrompt(bool showGrid) {
  for (;;) {
    if (showGrid) ShowGrid();
    showGrid = true;
    StatusMessage(tk, kPrompt, 0);
    const std::string key = GetKey(tk);
    std::int16_t& cur = Editor.CurLine;
    const std::int16_t lines = Editor.NumLines;
    if (key == kEscValue) {
      if (Ask(tk, "ABORT DDF EDIT ? (Y/N)") == "Y") return EditorStep::kStartEditor;
      showGrid = false;
    } else if (key == "U") {
      return EditorStep::kUpdateDefinition;
    } else if (key == "C") {
      return EditorStep::kChangeHeader;
    } else if (key == "R") {
      return EditorStep::kRemoveDefinition;
    } else if (key == "A") {
      return EditorStep::kEnterLineFirst;
    } else if (key == "K") {
      return EditorStep::kKeyScreen;
    } else if (!IsExtendedKey(key)) {
      // Other keys do nothing.
    } else if (key[1] == static_cast<char>(kScanHome)) {
      if (cur == 1) Beep(tk);
      cur = 1;
    } else if (key[1] == static_cast<char>(kScanEnd)) {
      if (cur == lines) Beep(tk);
      cur = lines > 0 ? lines : 1;
    } else if (key[1] == static_cast<char>(kScanPgUp)) {
      if (cur == 1) {
        Beep(tk);
      } else {
        cur = static_cast<std::int16_t>(std::max(1, cur - 13));
      }
    } else if (key[1] == static_cast<char>(kScanPgDn)) {
      if (cur == lines) {
        Beep(tk);
      } else {
        cur = static_cast<std::int16_t>(std::min<int>(cur + 13, lines));
        if (cur == 0) cur = 1;
      }
    } else if (key[1] == static_cast<char>(kScanUp)) {
      if (cur == 1) {
        Beep(tk);
      } else {
        --cur;
      }
    } else if (key[1] == static_cast<char>(kScanDown)) {
      if (cur == MaxLines) {
        Beep(tk);
      } else {
        ++cur;
        if (cur > lines) return EditorStep::kEnterLineContinue;
      }
    } else if (key[1] == static_cast<char>(kScanIns)) {
      InsertLine();
    } else if (key[1] == static_cast<char>(kScanDel)) {
      if (lines == 0) {
        Beep(tk);  // nothing to delete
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

void DictionaryEditor::InsertLine() {
  for (std::int16_t i = MaxLines; i > Editor.CurLine; --i) {
    Editor.Line(i) = Editor.Line(i - 1);
  }
  Editor.Line(Editor.CurLine) = FieldLine{};
  if (Editor.NumLines < MaxLines) ++Editor.NumLines;
  Editor.PrevTop = -1;
}

void DictionaryEditor::DeleteLine() {
  for (std::int16_t i = Editor.CurLine; i < MaxLines; ++i) {
    Editor.Line(i) = Editor.Line(i + 1);
  }
  Editor.Line(MaxLines) = FieldLine{};
  Editor.PrevTop = -1;
  --Editor.NumLines;
}

}  // namespace qw
