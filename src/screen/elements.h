// The ready-made screen elements: framed windows, text in the fixed colours,
// the status line, the title line and the pop-up error box, and the two
// sounds. They write whole strings of cells at absolute positions and never
// move the text cursor (DrawWindow hides it).
#pragma once

#include <cstdint>
#include <string>

// Framed window around the interior rectangle: frame one cell outside it,
// shadow two columns right and one row below the frame. Style 1 single, 2
// double, 3 double sides, 4 double top and bottom, 5 (and 0) no frame.
// Explode -1 grows it from the centre. A title that fits is shown in
// brackets, its text also in titleFg unless titleFg is -1. Writes back:
// style 0 becomes 5; title, shadow and explode are reset to empty and 0.
void DrawWindow(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t& style, std::int16_t fg, std::int16_t bg, std::int16_t& explode,
                std::int16_t& shadow, std::int16_t titleFg, std::string& title,
                std::int16_t page, bool fast);

// DrawWindow with the colours split from one attribute, no title, no
// explosion, page 0.
void DrawBox(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
             std::int16_t attribute, std::int16_t shadow, std::int16_t style);

// Text in WindowColour (PrintAtHighlight: HighlightColour). A row above 100
// means blinking; 100 is taken off the caller's row (when it is a variable).
void PrintAt(const std::string& text, std::int16_t& row, std::int16_t column);
void PrintAt(const std::string& text, const std::int16_t& row, std::int16_t column);
void PrintAtHighlight(const std::string& text, std::int16_t& row, std::int16_t column);
void PrintAtHighlight(const std::string& text, const std::int16_t& row, std::int16_t column);

// The text on row 24, padded or cut to 80 columns; blink 1 makes it blink.
void StatusMessage(const std::string& text, std::int16_t blink);

// Repaints rows 1 to 24 as the empty application screen: the title at the
// left of row 1, weekday, date and time at its right end, the work area
// filled with the background character, a blank status line.
void TitleBar(const std::string& title);

// The red error box in the middle of the screen. Mode 1 drops the keys
// typed ahead (qw::kDroppedKeys at most; more stay waiting), then waits for
// a key; any other mode shows it for one second, then drops as many of the
// keys typed meanwhile. The screen is restored exactly.
void MessageBox(const std::string& text, std::int16_t mode);

// A tone of 894 Hz for 55 ms.
void ErrorTone();
// The terminal's bell.
void Beep();

namespace qw {

// The most keys typed ahead that a message box drops.
inline constexpr int kDroppedKeys = 15;

// The weekday, day, month and time of day as the title line shows them, for
// instance "Mon 5 Jan  14:05pm".
std::string DateLineText();

}  // namespace qw
