#include "accessories/clock_line.h"

#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace {

constexpr std::size_t kLongestLine = 19;  // columns 62 to 80

}  // namespace

void ClockLine() {
  std::string line = qw::DateLineText();
  if (line.size() > kLongestLine) line.erase(0, line.size() - kLongestLine);
  VideoWrite(line, 1, static_cast<std::int16_t>(81 - line.size()), TitleColour, 0, true);
}

namespace qw {

void InstallClockLine() { SetEventHandler(Event::kClockTimer, ClockLine); }

}  // namespace qw
