#include "accessories/clock_line.h"

#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

void ClockLine() {
  const std::string line = qw::DateLineText();
  VideoWrite(line, 1, static_cast<std::int16_t>(81 - line.size()), TitleColour, 0, true);
}

namespace qw {

void InstallClockLine() { SetEventHandler(Event::kClockTimer, ClockLine); }

}  // namespace qw
