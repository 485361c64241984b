// The pop-up calculator: a four-function desk calculator in a framed box
// with a display line and a painted key pad, worked from the keyboard. Each
// operator key evaluates the running total, the pending operator and the
// number just typed with Evaluate, in single precision.
//
// Keys: digits and "." type the entry (the last 19 characters stay),
// Backspace takes its last character off, "+", "-", "*", "/" and "=" (also
// Enter) compute, Esc closes the box. Any other key sounds the error tone.
// Two "=" in a row clear the total to 0; an operator pressed again right
// after a result uses the last entry again ("1", "2", "+", "+" gives 24); a
// different operator right after a result only takes the place of the
// pending one and leaves the total as it is ("1", "5", "=", "*", "2", "="
// gives 30). A total in exponent form is carried on at its full value.
#pragma once

#include <cstdint>

#include "screen/toolkit.h"

namespace qw {

// Opens the calculator with the top-left corner of the box interior at
// (row, column); the frame lies one cell outside, the box is 25 columns by
// 15 rows inside. Returns on Esc with the screen, the text colour and the
// cursor's position, shape and visibility exactly as they were. Every key
// wait is a poll point: the clock keeps ticking and F10 opens the calendar
// over the box.
void Calculator(Toolkit& tk, std::int16_t row, std::int16_t column);

inline constexpr std::int16_t kCalculatorRow = 3;
inline constexpr std::int16_t kCalculatorColumn = 54;

// Binds Calculator, opened at (3, 54), to the F9 hot key.
void InstallCalculator(Toolkit& tk);

}  // namespace qw
