// The field editor and its two date-text helpers.
#include "screen/field_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/runtime_error.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

const std::string kOutOfRange = "NUMBER OUT OF RANGE";
const std::string kInvalidEntry = "INVALID ENTRY";
const std::string kInvalidDate = "INVALID DATE";

// Cursor shapes of the two modes: an underline and a full block.
constexpr std::int16_t kOverwriteStart = 6, kOverwriteStop = 7;
constexpr std::int16_t kInsertStart = 0, kInsertStop = 8;


// Characters from..from+count-1 of text, fewer (or none) past its end.
std::string Part(const std::string& text, std::size_t from, std::size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string();
}

// How many of `count` cells from (row, column) exist on that screen row.
int CellsOnRow(int row, int column, int count) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns || count <= 0) return 0;
  return std::min(count, kColumns + 1 - column);
}

// The characters of `count` cells from (row, column); cells that do not
// exist read as blanks.
std::string ReadCells(const Toolkit& tk, int row, int column, int count) {
  std::string text(static_cast<std::size_t>(std::max(count, 0)), ' ');
  const int onRow = CellsOnRow(row, column, count);
  for (int i = 0; i < onRow; ++i) {
    text[static_cast<std::size_t>(i)] = static_cast<char>(
        CellChar(tk, static_cast<std::int16_t>(row), static_cast<std::int16_t>(column + i)));
  }
  return text;
}

// WriteText kept to the cursor's row: what lies past column 80 is dropped
// instead of running on into the next row. The cursor moves on as with
// WriteText, but no further than one cell past the row.
void PutText(Toolkit& tk, const std::string& text) {
  const int row = CursorRow(tk);
  const int column = CursorColumn(tk);
  const long size = static_cast<long>(text.size());
  const int onRow = CellsOnRow(row, column, static_cast<int>(std::min<long>(size, kColumns)));
  if (onRow > 0) WriteText(tk, text.substr(0, static_cast<std::size_t>(onRow)));
  const long next = std::min<long>(column + size, std::max(column, kColumns + 1));
  SetCursor(tk, static_cast<std::int16_t>(row), static_cast<std::int16_t>(next));
}

// One poll point of the key wait. An accessory opened here leaves the
// cursor and the text colour as it found them; they are put back all the
// same, so that a pop-up that forgets can never make typing land outside
// the field or in its colours.
void PollKeepingField(Toolkit& tk) {
  const std::int16_t row = CursorRow(tk);
  const std::int16_t column = CursorColumn(tk);
  const CursorLook cursor = CursorShape(tk);
  const TextColours colours = TextColour(tk);
  EventPoll(tk);
  SetCursor(tk, row, column);
  SetCursorShape(tk, cursor.visible, cursor.start, cursor.stop);
  SetTextColour(tk, colours.fg, colours.bg);
}

std::string WaitForKey(Toolkit& tk) {
  std::string key = ReadKey(tk);
  while (key.empty()) {
    PollKeepingField(tk);
    key = ReadKey(tk);
  }
  return key;
}

class FieldEditor {
 public:
  FieldEditor(Toolkit& tk, std::int16_t type, int length, std::int16_t option, double low, double high,
              std::string list)
      : tk_(tk), type_(type), length_(length), option_(option), low_(low), high_(high),
        list_(std::move(list)) {}

  // The whole edit, restarts included; returns the result.
  std::string Run() {
    for (;;) {
      SetUp();
      const bool escaped = KeyLoop();
      SetCursor(tk_, Row(), Column());
      HideCursor();
      SetTextColour(tk_, startFg_, startBg_);
      if (escaped) {
        PutText(tk_, ShownForm(start_));
        return std::string(1, kEsc);
      }
      std::string text = ReadCells(tk_, row_, col_, length_);
      const std::string refusal = Refusal(text);
      if (refusal.empty()) return Finish(text);
      MessageBox(tk_, refusal, 0);
      SetCursor(tk_, Row(), Column());
      PutText(tk_, start_);
      SetCursor(tk_, Row(), Column());
    }
  }

 private:
  std::int16_t Row() const { return static_cast<std::int16_t>(row_); }
  std::int16_t Column() const { return static_cast<std::int16_t>(col_); }
  // One cell past the field's last cell on the screen.
  int End() const { return col_ + cells_; }
  void To(int column) const { SetCursor(tk_, Row(), static_cast<std::int16_t>(column)); }

  void ShowModeCursor() const {
    if (insert_) {
      SetCursorShape(tk_, true, kInsertStart, kInsertStop);
    } else {
      SetCursorShape(tk_, true, kOverwriteStart, kOverwriteStop);
    }
  }

  void HideCursor() const {
    const CursorLook cursor = CursorShape(tk_);
    SetCursorShape(tk_, false, cursor.start, cursor.stop);
  }

  // Reads the field's starting text and colours from the screen and shows
  // it in the field colour, a date without its slashes.
  void SetUp() {
    ArmClock(tk_);
    firstKey_ = false;
    SetTextColour(tk_, static_cast<std::int16_t>(tk_.FieldColour % 16),
                  static_cast<std::int16_t>(tk_.FieldColour / 16));
    row_ = CursorRow(tk_);
    col_ = CursorColumn(tk_);
    insert_ = false;
    const int attribute = CellAttr(tk_, Row(), Column());
    startFg_ = static_cast<std::int16_t>(attribute % 16);
    startBg_ = static_cast<std::int16_t>(attribute / 16);
    start_ = ReadCells(tk_, row_, col_, length_ + (type_ == kFieldDate ? 2 : 0));
    if (type_ == kFieldDate) {
      start_ = StripChar(start_, "/");
      start_.resize(static_cast<std::size_t>(length_), ' ');
    }
    const int extra = (type_ == kFieldDate || type_ == kFieldYesNo) ? 2 : 0;
    PutText(tk_, start_ + std::string(static_cast<std::size_t>(extra), ' '));
    To(col_);
    cells_ = CellsOnRow(row_, col_, length_);
    query_ = false;
    ShowModeCursor();
  }

  bool Accepts(const std::string& key) const {
    if (key.size() != 1) return false;
    const auto code = static_cast<unsigned char>(key[0]);
    switch (type_) {
      case kFieldText: return code >= 32 && code <= 253;
      case kFieldInteger: return std::string("0123456789+-?").find(key[0]) != std::string::npos;
      case kFieldDecimal: return std::string("0123456789+-.?").find(key[0]) != std::string::npos;
      case kFieldDate: return code >= '0' && code <= '9';
      case kFieldListChar: return list_.find(key[0]) != std::string::npos;
      default: return std::string("YNyn").find(key[0]) != std::string::npos;
    }
  }

  // Reads and applies keys until Enter, Esc or the query key ends the edit.
  // True when it ended with Esc.
  bool KeyLoop() {
    for (;;) {
      std::string key = WaitForKey(tk_);
      bool navigation = false;
      const int at = CursorColumn(tk_);
      if (IsExtendedKey(key)) {
        switch (static_cast<unsigned char>(key[1])) {
          case kScanUp: key = std::string(1, kEsc); break;
          case kScanDown: key = std::string(1, kEnter); break;
          case kScanHome: navigation = true; To(col_); break;
          case kScanEnd: {
            navigation = true;
            int p = End();
            for (int i = End() - 1; i >= col_ && CellChar(tk_, Row(), static_cast<std::int16_t>(i)) == ' '; --i) {
              p = i;
            }
            To(p);
            break;
          }
          case kScanLeft: navigation = true; if (at > col_) To(at - 1); break;
          case kScanRight: navigation = true; if (at < End() - 1) To(at + 1); break;
          case kScanIns:
            navigation = true;
            insert_ = !insert_;
            ShowModeCursor();
            break;
          case kScanDel:
            if (at < End()) {
              navigation = true;
              PutText(tk_, ReadCells(tk_, row_, at + 1, End() - 1 - at) + " ");
              To(at);
            }
            break;
          default: break;  // refused below
        }
      } else if (key.size() == 1 && key[0] == kBackspace) {
        navigation = true;
        if (at > col_) {
          To(at - 1);
          PutText(tk_, " ");
          To(at - 1);
        }
      }
      if (key.size() == 1 && key[0] == kEsc) return true;
      if (key.size() == 1 && key[0] == kEnter) return false;
      if (navigation) continue;
      // One cell past the field nothing can be typed.
      if (CursorColumn(tk_) >= End() || !Accepts(key)) {
        ErrorTone(tk_);
        continue;
      }
      Type(key);
      if (query_) return false;
    }
  }

  void Type(std::string key) {
    const std::string blanks(static_cast<std::size_t>(cells_), ' ');
    const int at = CursorColumn(tk_);
    if (!insert_ && at == col_ && !firstKey_) {
      PutText(tk_, blanks);  // typing at the start replaces the old value
      To(col_);
    }
    firstKey_ = true;
    if (key == "?" && at == col_) {
      To(col_);
      PutText(tk_, blanks);
      query_ = true;
      key = " ";
      To(col_);
    }
    if (insert_) {
      const int from = CursorColumn(tk_);
      const std::string moved = ReadCells(tk_, row_, from, End() - 1 - from);
      To(from + 1);
      PutText(tk_, moved);  // the last cell's character drops off
      To(from);
    }
    PutText(tk_, key);
  }

  std::string ShownForm(const std::string& text) const {
    if (type_ == kFieldDate) {
      return FormatDateField(text).shown;
    }
    if (type_ == kFieldYesNo) return text == "Y" ? "Yes" : "No ";
    return text;
  }

  // The message a value is refused with, or "" when it passes. A date gets
  // its missing month and year and its century filled in.
  std::string Refusal(std::string& text) const {
    switch (type_) {
      case kFieldInteger:
      case kFieldDecimal: {
        const double number = NumericValue(text);
        if (number < low_ || number > high_) return kOutOfRange;
        // A number whose formatted form would lose digits at the left of the
        // field would be returned as another number.
        if (!IsBlank(text) && !FitsField(text)) return kOutOfRange;
        return {};
      }
      case kFieldDate:
        if (DateWrong(text) && !(option_ != 0 && IsBlank(text))) return kInvalidDate;
        return {};
      case kFieldListChar:
      case kFieldYesNo: {
        const bool blanksAllowed = type_ == kFieldListChar && list_.find(' ') != std::string::npos;
        if (IsBlank(text) && !blanksAllowed) return kInvalidEntry;
        // What was typed is always accepted; this catches a starting value
        // the caller showed that the field does not take.
        for (char ch : text) {
          if (ch != ' ' && !Accepts(std::string(1, ch))) return kInvalidEntry;
        }
        return {};
      }
      default: return {};
    }
  }

  bool FitsField(const std::string& text) const {
    std::string wide = text;
    const long width = std::min<long>(long{length_} + std::max<int>(option_, 0) + 8,
                                      std::numeric_limits<std::int16_t>::max());
    wide = FormatNumber(wide, static_cast<std::int16_t>(width), option_);
    const std::size_t first = wide.find_first_not_of(' ');
    return first == std::string::npos || wide.size() - first <= static_cast<std::size_t>(length_);
  }

  // The date check on DDMMYY[YY], with today's month and year filling the
  // cells left blank and the current century a two-digit year.
  bool DateWrong(std::string& text) const {
    const std::string today =
        Padded(tk_.platform.clock->DateText(), 10);
    if (!IsBlank(Part(text, 0, 2))) {
      if (length_ >= 4 && IsBlank(Part(text, 2, 2))) text.replace(2, 2, today.substr(0, 2));
      if (length_ >= 8 && IsBlank(Part(text, 4, 4))) text.replace(4, 4, today.substr(6, 4));
    }
    const double dd = NumericValue(Part(text, 0, 2));
    const double mm = NumericValue(Part(text, 2, 2));
    double yy = NumericValue(Part(text, 4, std::string::npos));
    bool wrong = dd < 1 || dd > 31 || mm < 1 || mm > 12 || yy == 0;
    if ((mm == 4 || mm == 6 || mm == 9 || mm == 11) && dd > 30) wrong = true;
    if (mm == 2 && ((dd > 28 && std::fmod(yy, 4) != 0) || dd > 29)) wrong = true;
    if (length_ == 8) {
      if (!wrong && yy <= 99) {
        yy += 100 * NumericValue(today.substr(6, 2));
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(std::clamp(yy, 0.0, 9999.0)));
        text.replace(4, 4, digits);
      }
      if (yy < 1901 || yy > 2099) wrong = true;
    }
    // Only digits make a date: a blank left in it, or a sign or point that
    // the screen showed before the edit, is wrong.
    if (text.find_first_not_of("0123456789") != std::string::npos) wrong = true;
    return wrong;
  }

  // Shows and returns an accepted value.
  std::string Finish(const std::string& text) const {
    std::string value = text;
    std::string shown = text;
    if (type_ == kFieldDate) {
      const DateField field = FormatDateField(shown);
      shown = field.shown;
      value = field.stored;
    } else if ((type_ == kFieldInteger || type_ == kFieldDecimal) && !IsBlank(text)) {
      value = FormatNumber(value, static_cast<std::int16_t>(length_), option_);
      shown = value;
    } else if (type_ == kFieldYesNo) {
      for (char& ch : value) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      shown = value;
    }
    To(col_);
    PutText(tk_, shown);
    if (query_ && !value.empty()) value[0] = '?';
    if (type_ == kFieldYesNo && !value.empty()) {
      if (value[0] == 'Y') PutText(tk_, "es");
      if (value[0] == 'N') PutText(tk_, "o ");
    }
    return value;
  }

  Toolkit& tk_;
  const std::int16_t type_;
  const int length_;
  const std::int16_t option_;
  const double low_, high_;
  const std::string list_;

  int row_ = 1, col_ = 1;
  int cells_ = 0;  // the field's cells that exist on its row
  bool insert_ = false;
  bool firstKey_ = false;
  bool query_ = false;
  std::int16_t startFg_ = 0, startBg_ = 0;
  std::string start_;
};

}  // namespace

std::string FieldInput(Toolkit& tk, std::int16_t type, std::int16_t length, std::int16_t option, double low,
                       double high, const std::string& list) {
  if (type < kFieldText || type > kFieldYesNo) throw RuntimeError(kErrorBadFieldType);
  ArmHotKeys(tk);
  FieldEditor editor(tk, type, std::max<int>(length, 0), option, low, high, list);
  return editor.Run();
}

std::string StripChar(std::string text, const std::string& character) {
  if (!character.empty()) text.erase(std::remove(text.begin(), text.end(), character[0]), text.end());
  return text;
}

DateField FormatDateField(const std::string& date) {
  const std::string day = Part(date, 0, 2);
  const std::string month = Part(date, 2, 2);
  const std::string rest = Part(date, 4, std::string::npos);
  return {day + "/" + month + "/" + rest, rest + month + day};
}

}  // namespace qw
