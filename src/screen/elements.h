// The ready-made screen elements: framed windows, text in the fixed colours,
// the status line, the title line and the pop-up error box, and the two
// sounds. They write whole strings of cells at absolute positions and never
// move the text cursor (DrawWindow hides it).
#pragma once

#include <cstdint>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// Framed window around the interior rectangle: frame one cell outside it,
// shadow two columns right and one row below the frame (the shadow's
// attribute, -1 for black on black, 0 for none). Style 1 single, 2 double,
// 3 double sides, 4 double top and bottom, 5 (and 0) no frame. Explode -1
// grows it from the centre. A title that fits is shown in brackets, its
// text also in titleFg unless titleFg is -1. Hides the text cursor.
void DrawWindow(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t style, std::int16_t fg, std::int16_t bg, std::int16_t explode,
                std::int16_t shadow, std::int16_t titleFg, const std::string& title);

// DrawWindow with the colours split from one attribute, no title, no
// explosion.
void DrawBox(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
             std::int16_t attribute, std::int16_t shadow, std::int16_t style);

// Text in WindowColour (PrintAtHighlight: HighlightColour). A row above 100
// means blinking on row - 100.
void PrintAt(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column);
void PrintAtHighlight(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column);

// The text on row 24, padded or cut to 80 columns; blink 1 makes it blink.
void StatusMessage(Toolkit& tk, const std::string& text, std::int16_t blink);

// Repaints rows 1 to 24 as the empty application screen: the title at the
// left of row 1, weekday, date and time at its right end, the work area
// filled with the background character, a blank status line.
void TitleBar(Toolkit& tk, const std::string& title);

// The red error box in the middle of the screen. Mode 1 drops the keys
// typed ahead (kDroppedKeys at most; more stay waiting), then waits for
// a key; any other mode shows it for one second, then drops as many of the
// keys typed meanwhile. The cursor stands at the message's start while it
// shows. The screen and the cursor's place are restored exactly.
void MessageBox(Toolkit& tk, const std::string& text, std::int16_t mode);

// A tone of 894 Hz for 55 ms.
void ErrorTone(Toolkit& tk);
// The terminal's bell.
void Beep(Toolkit& tk);

// The most keys typed ahead that a message box drops.
inline constexpr int kDroppedKeys = 15;

// The weekday, day, month and time of day as the title line shows them, for
// instance "Mon 5 Jan  14:05pm".
std::string DateLineText(Toolkit& tk);

}  // namespace qw
