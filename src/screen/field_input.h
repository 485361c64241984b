// The field editor: one value of fixed length typed in place on the screen,
// in overwrite or insert mode, checked against its field type and refused
// with a message box until it passes or the user leaves with Esc. The field
// lives only on the screen while it is edited: its cells, the text cursor,
// the cursor shape and the current text colour are the whole editing state.
//
// Thread rules: one thread. The key loop is a poll point, so the clock line
// and the F9 and F10 accessories run nested inside an edit.
#pragma once

#include <cstdint>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// The field types of FieldInput and what may be typed into each.
inline constexpr std::int16_t kFieldText = 1;      // codes 32 to 253
inline constexpr std::int16_t kFieldInteger = 2;   // "0123456789+-?"
inline constexpr std::int16_t kFieldDecimal = 3;   // "0123456789+-.?"
inline constexpr std::int16_t kFieldDate = 4;      // digits, day first, shown with two slashes
inline constexpr std::int16_t kFieldListChar = 5;  // the characters of the caller's list
inline constexpr std::int16_t kFieldYesNo = 6;     // "YNyn", shown as "Yes" or "No "


// Edits the field that starts at the text cursor and has `length` cells,
// starting from what the screen shows there, and returns the result. The
// caller shows the current value in the colours the field has outside
// editing and puts the cursor on its first cell.
//
// option: decimals of a number (types 2 and 3); for a date, nonzero accepts
// an empty date. low, high: bounds of a number. list: for type 5, the
// characters that may be typed (a blank among them allows an empty answer).
// The result:
//   Esc or Up: the single character 27, the old value redrawn;
//   Enter or Down: types 1 and 5 the field's cells; 2 and 3 the number
//   formatted to `length` with `option` decimals (blanks stay blanks); 4
//   YYYYMMDD (YYMMDD for length 6), shown as DD/MM/YYYY; 6 "Y" or "N",
//   shown as "Yes" or "No ";
//   "?" typed at the first cell, where the type takes it: the empty field's
//   result with "?" as its first character.
// A refused value shows "NUMBER OUT OF RANGE", "INVALID ENTRY" or
// "INVALID DATE" for one second and the edit starts again from the old
// value. Cells of the field beyond column 80 or off the screen are never
// written and read as blanks.
//
// On return the cursor is hidden, the text colour is the field's outside
// colour, and the hot keys and the clock timer stay armed.
// Throws RuntimeError(kErrorBadFieldType) for a type outside 1 to 6,
// before anything changes.
std::string FieldInput(Toolkit& tk, std::int16_t type, std::int16_t length, std::int16_t option, double low,
                       double high, const std::string& list = "");

// `text` without any occurrence of the first character of `character`
// (unchanged when `character` is empty).
std::string StripChar(std::string text, const std::string& character);

// A date field's DDMMYY or DDMMYYYY as shown, DD/MM/YY[YY], and as stored,
// YY[YY]MMDD. Blanks give blanks with the two slashes and a blank stored form.
struct DateField {
  std::string shown;
  std::string stored;
};
DateField FormatDateField(const std::string& date);

}  // namespace qw
