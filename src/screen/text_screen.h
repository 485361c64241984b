// The 80 by 25 character screen of the toolkit: the cell grid with its text
// cursor, the cell-level operations that write, save and restore parts of it,
// and the colour scheme.
//
// Rows and columns are 1-based. Writes run on linearly: a text past column 80
// continues on the next row, and cells outside the grid are skipped, so no
// coordinate can write outside it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/toolkit.h"

namespace qw {

// A rectangle of cells, row by row, top row first; one word per cell, the
// character in the low byte and the attribute in the high byte.
using RectBuffer = std::vector<std::uint16_t>;
// An off-screen copy of a whole screen: 2000 words, 80 per row, row 1 first.
using PageBuffer = std::array<std::uint16_t, kCells>;

// The light shade, which fills the work area unless the toolkit is given
// another background character.
inline constexpr char kLightShade = '\xB0';

// Sets the colour attributes of the screen elements.
void SetColourScheme(Toolkit& tk);

// The attribute of a colour pair: foreground 0 to 31 (16 to 31 blinking),
// background 0 to 15 (8 to 15 also set the blink bit).
std::int16_t MakeAttribute(std::int16_t fg, std::int16_t bg);

void VideoWrite(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column,
                std::int16_t attribute);

// The screen rectangle (inclusive), RectCells long. A rectangle with
// bottom < top or right < left gives an empty buffer.
RectBuffer SaveRect(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom,
                    std::int16_t right);
// Copies `buffer` back onto the rectangle; a buffer shorter than the
// rectangle restores only the cells it holds.
void RestoreRect(Toolkit& tk, const RectBuffer& buffer, std::int16_t top, std::int16_t left,
                 std::int16_t bottom, std::int16_t right);

// The cells of the rectangle (at most 32767), or -1 when bottom < top or
// right < left.
std::int16_t RectCells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right);

void ClearPage(PageBuffer& page, std::int16_t attribute);
void PageWrite(PageBuffer& page, const std::string& text, std::int16_t row, std::int16_t column,
               std::int16_t attribute);
RectBuffer CopyPageToBuffer(const PageBuffer& page, std::int16_t top, std::int16_t left,
                            std::int16_t bottom, std::int16_t right);

// The text cursor.
struct CursorLook {
  bool visible = false;
  std::int16_t start = 6;
  std::int16_t stop = 7;
};
struct TextColours {
  std::int16_t fg = 7;
  std::int16_t bg = 0;
};
void SetCursor(Toolkit& tk, std::int16_t row, std::int16_t column);
void SetCursorShape(Toolkit& tk, bool visible, std::int16_t start, std::int16_t stop);
std::int16_t CursorRow(const Toolkit& tk);
std::int16_t CursorColumn(const Toolkit& tk);
void SetTextColour(Toolkit& tk, std::int16_t fg, std::int16_t bg);
CursorLook CursorShape(const Toolkit& tk);
TextColours TextColour(const Toolkit& tk);
// Writes at the cursor in the current text colour; the cursor moves one
// column right per character.
void WriteText(Toolkit& tk, const std::string& text);
std::uint8_t CellChar(const Toolkit& tk, std::int16_t row, std::int16_t column);
std::uint8_t CellAttr(const Toolkit& tk, std::int16_t row, std::int16_t column);

// Sends the grid to the display now (poll points do this).
void PresentScreen(Toolkit& tk);
// Blanks the grid (grey on black), hides the cursor, resets the text colour.
void ResetScreen(Toolkit& tk);
// Called after every change of the grid: sends it when the last send is
// about 30 ms old, so long steps without a poll point are still seen.
void ScreenChanged(Toolkit& tk);

}  // namespace qw
