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

using qw::EditorStep;
using qw::kEscValue;
using qw::Padded;

namespace {

const std::string kPrompt =
    "PRESS (A)MEND LINE, (C)HANGE HEADER, (R)EMOVE, (U)PDATE DDF or <ESC> TO ABORT";

std::string Number(std::int16_t value, std::int16_t width) {
  std::string text = std::to_string(value);
  FormatNumber(text, width, 0);
  return text;
}

std::int16_t WholeNumber(const std::string& text) {
  return static_cast<std::int16_t>(qw::NumericValue(text));
}

std::int16_t RowOf(std::int16_t line) { return static_cast<std::int16_t>(line - Editor.TopLine + 10); }

}  // namespace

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
      } else if (qw::IsBlank(value)) {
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
      if (qw::Ask("ABORT DDF EDIT ? (Y/N)") == "Y") return EditorStep::kStartEditor;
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
