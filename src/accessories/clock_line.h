// The clock line: weekday, date and time at the right end of row 1,
// rewritten on every tick of the clock timer.
#pragma once

#include "screen/toolkit.h"

namespace qw {

// The handler of the clock timer: writes the line so that it ends in column
// 80, in the title colour; nothing else changes and the cursor stays. The
// line is rewritten in place, not cleared: when it becomes one character
// shorter (the 31st, then the 1st) column 62 keeps what the longer line left
// there. A line longer than 19 characters, which only an odd system date can
// give, keeps its last 19 so that it never reaches past column 62.
void ClockLine(Toolkit& tk);

// Binds ClockLine to the clock timer.
void InstallClockLine(Toolkit& tk);

}  // namespace qw
