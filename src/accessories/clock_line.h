// The clock line: weekday, date and time at the right end of row 1,
// rewritten on every tick of the clock timer.
#pragma once

// The handler of the clock timer: writes the line so that it ends in column
// 80, in the title colour; nothing else changes and the cursor stays.
void ClockLine();

namespace qw {

// Binds ClockLine to the clock timer.
void InstallClockLine();

}  // namespace qw
