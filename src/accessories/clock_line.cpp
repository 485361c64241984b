/*
 * Writes the date line flush right in row 1 whenever the clock timer fires.
 */
#include "accessories/clock_line.h"

#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

constexpr std::size_t kLongestLine = 19;  // columns 62 to 80

}  // namespace

void ClockLine(Toolkit& tk) {
  std::string line = DateLineText(tk);
  if (line.size() > kLongestLine) line.erase(0, line.size() - kLongestLine);
  // A line of 19 characters starts at 81 - 19 = 62, one of 18 at 63.
  VideoWrite(tk, line, 1, static_cast<std::int16_t>(81 - line.size()), tk.TitleColour);
}

void InstallClockLine(Toolkit& tk) {
  SetEventHandler(tk, Event::kClockTimer, [&tk] { ClockLine(tk); });
}

}  // namespace qw
