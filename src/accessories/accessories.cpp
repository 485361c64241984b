#include "accessories/accessories.h"

#include "accessories/calculator.h"
#include "accessories/calendar.h"
#include "accessories/clock_line.h"

namespace qw {

void InstallAccessories() {
  InstallClockLine();
  InstallCalculator();
  InstallCalendar();
}

}  // namespace qw
