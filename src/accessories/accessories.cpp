/*
 * Binds three handlers that keep a reference to the toolkit, which must outlive them.
 */
#include "accessories/accessories.h"

#include "accessories/calculator.h"
#include "accessories/calendar.h"
#include "accessories/clock_line.h"

namespace qw {

void InstallAccessories(Toolkit& tk) {
  InstallClockLine(tk);
  InstallCalculator(tk);
  InstallCalendar(tk);
}

}  // namespace qw
