// The desk accessories bound to the event hooks of the keyboard: the clock
// line on the clock timer, the calculator on F9 and the calendar on F10.
#pragma once

#include "screen/toolkit.h"

namespace qw {

// Binds all three handlers (InstallClockLine, InstallCalculator,
// InstallCalendar). Call once at start-up, before the first wait for a key;
// the hooks come alive when the waiting routines arm them.
void InstallAccessories(Toolkit& tk);

}  // namespace qw
