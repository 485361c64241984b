#include "accessories/calculator.h"

#include <string>

#include "accessories/evaluator.h"
#include "accessories/value_text.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

constexpr std::size_t kEntryWidth = 19;
constexpr std::size_t kTapeWidth = 20;  // the total in 19 characters, then the pending operator
const std::string kInitialTape = std::string(18, ' ') + "0+";
const std::string kOperatorKeys = "+-*/=";
const std::string kNumberKeys = "0123456789.";

std::int16_t At(int value) { return static_cast<std::int16_t>(value); }

std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text.substr(text.size() - width);
  return std::string(width - text.size(), ' ') + text;
}

void DrawCalculator(Toolkit& tk, std::int16_t row, std::int16_t column) {
  static const std::string displayTop = Cp437FromUtf8("║ ╔═════════════════════╗ ║");
  static const std::string displayLine = Cp437FromUtf8("║ ║                     ║ ║");
  static const std::string separator = Cp437FromUtf8("╠═╩═════════════════════╩═╣");
  static const std::string keyTop = Cp437FromUtf8("║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║");
  static const std::string keyMiddle = Cp437FromUtf8("║ ║   ║ ║   ║ ║   ║ ║   ║ ║");
  static const std::string keyBottom = Cp437FromUtf8("║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║");
  static const char* const kLabels[4][4] = {
      {"7", "8", "9", "/"}, {"4", "5", "6", "*"}, {"1", "2", "3", "-"}, {"0", ".", "=", "+"}};

  DrawBox(tk, row, column, At(row + 14), At(column + 24), tk.WindowColour, 0, 2);
  const auto left = At(column - 1);
  PrintAt(tk, displayTop, At(row), left);
  PrintAt(tk, displayLine, At(row + 1), left);
  PrintAt(tk, separator, At(row + 2), left);
  for (int r = 1; r <= 4; ++r) {
    PrintAt(tk, keyTop, At(row + 3 * r), left);
    PrintAt(tk, keyMiddle, At(row + 3 * r + 1), left);
    PrintAt(tk, keyBottom, At(row + 3 * r + 2), left);
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      PrintAtHighlight(tk, kLabels[r][c], At(row + 3 * r + 4), At(column + 3 + 6 * c));
    }
  }
}

// The running state of one opening.
struct CalculatorState {
  std::string entry = std::string(kEntryWidth, ' ');
  std::string tape = kInitialTape;
  bool resultShown = false;
};

// The operand that leaves a total unchanged under `op`.
std::string NeutralOperand(char op) { return op == '*' || op == '/' ? "1" : "0"; }

void PressOperator(CalculatorState& s, char key) {
  char& pending = s.tape[kTapeWidth - 1];
  if (s.resultShown) {
    const bool changed = key != pending;
    if (key != '=') pending = key;
    if (changed) {
      // A new operator right after a result only changes the operator: it
      // computes with an entry that keeps the total (1 for * and /, where 0
      // would clear the total).
      s.entry = RightAligned(NeutralOperand(pending), kEntryWidth);
    } else if (key == '=') {
      s.entry = RightAligned("0", kEntryWidth);  // a second "=" clears the total
    }
  }
  if (pending == '=') s.tape = kInitialTape;

  // A total in exponent form is spelled out in digits, so that the next
  // operation works on the whole value and not on its mantissa.
  const std::string expression = PlainNumberText(s.tape.substr(0, kEntryWidth)) +
                                 s.tape[kTapeWidth - 1] + Trimmed(s.entry);
  float value = 0;
  std::int16_t error = 0;
  Evaluate(expression, value, error);  // a missing number counts as 0; the code is not shown
  s.tape = RightAligned(SingleText(value) + key, kTapeWidth);
  s.resultShown = true;
}

}  // namespace

void Calculator(Toolkit& tk, std::int16_t row, std::int16_t column) {
  // Remembered before anything is drawn: drawing the box hides the cursor.
  const CursorLook cursor = CursorShape(tk);
  const TextColours colours = TextColour(tk);

  ArmClock(tk);
  const RectBuffer saved = SaveRect(tk, 1, 1, 25, 80);
  DrawCalculator(tk, row, column);
  SetTextColour(tk, static_cast<std::int16_t>(tk.WindowColour % 16),
                static_cast<std::int16_t>(tk.WindowColour / 16));

  CalculatorState s;
  for (;;) {
    if (s.entry.find_first_not_of(' ') == std::string::npos) s.resultShown = true;
    PrintAtHighlight(tk, s.resultShown ? s.tape.substr(0, kEntryWidth) : s.entry, At(row + 1),
                     At(column + 3));
    std::string key = ReadKey(tk);
    if (key.empty()) {
      EventPoll(tk);
      continue;
    }
    if (key == std::string(1, kEsc)) break;
    if (key == std::string(1, kEnter)) key = "=";
    if (key.size() == 1 && kOperatorKeys.find(key[0]) != std::string::npos) {
      PressOperator(s, key[0]);
    } else if (key == std::string(1, kBackspace)) {
      s.entry = " " + s.entry.substr(0, kEntryWidth - 1);
    } else if (key.size() == 1 && kNumberKeys.find(key[0]) != std::string::npos) {
      if (s.resultShown) {
        s.entry = std::string(kEntryWidth, ' ');
        s.resultShown = false;
      }
      s.entry = s.entry.substr(1) + key;
    } else {
      ErrorTone(tk);
    }
  }

  RestoreRect(tk, saved, 1, 1, 25, 80);
  SetTextColour(tk, colours.fg, colours.bg);
  SetCursorShape(tk, cursor.visible, cursor.start, cursor.stop);
}

void InstallCalculator(Toolkit& tk) {
  SetEventHandler(tk, Event::kF9HotKey, [&tk] { Calculator(tk, kCalculatorRow, kCalculatorColumn); });
}

}  // namespace qw
