// The 80 by 25 character screen of the toolkit: the cell grid with its text
// cursor, the cell-level operations that write, save and restore parts of it,
// the shared colour attributes and the background character.
//
// Rows and columns are 1-based. Writes run on linearly: a text past column 80
// continues on the next row, and cells outside the grid are skipped, so no
// coordinate can write outside it. The routines take a page number and a
// fast flag; the grid has one page and is always fast, so both are
// accepted and have no effect.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// A rectangle of cells, row by row, top row first; one word per cell, the
// character in the low byte and the attribute in the high byte.
using RectBuffer = std::vector<std::uint16_t>;
// An off-screen copy of a whole screen: 2000 words, 80 per row, row 1 first.
using PageBuffer = std::array<std::uint16_t, qw::kCells>;

// The screen: cells, cursor and the current text colour (foreground 0 to 31,
// background 0 to 15) that WriteText uses.
struct TextScreen {
  qw::Frame frame;
  std::int16_t textForeground = 7;
  std::int16_t textBackground = 0;
};

// The one screen of the program.
TextScreen& Screen();

// Shared colour attributes, computed once by SetColourScheme at start-up.
extern std::int16_t TitleColour;
extern std::int16_t WindowColour;
extern std::int16_t HighlightColour;
extern std::int16_t AlertColour;
extern std::int16_t FieldColour;
extern std::int16_t ListColour;

// The decimal code of the character that fills the work area ("176" once
// TitleBar has run).
extern std::string BackgroundChar;

void SetColourScheme();

// result = the attribute of a colour pair: foreground 0 to 31 (16 to 31
// blinking), background 0 to 15 (8 to 15 also set the blink bit).
void MakeAttribute(std::int16_t fg, std::int16_t bg, std::int16_t& result);

void VideoWrite(const std::string& text, std::int16_t row, std::int16_t column,
                std::int16_t attribute, std::int16_t page, bool fast);

// Copies the screen rectangle (inclusive) into `buffer`, which is sized to
// RectCells. A rectangle with bottom < top or right < left does nothing.
void SaveRect(RectBuffer& buffer, std::int16_t top, std::int16_t left, std::int16_t bottom,
              std::int16_t right, std::int16_t page, bool fast);
// Copies `buffer` back onto the rectangle; a buffer shorter than the
// rectangle restores only the cells it holds.
void RestoreRect(const RectBuffer& buffer, std::int16_t top, std::int16_t left,
                 std::int16_t bottom, std::int16_t right, std::int16_t page, bool fast);

// result = the cells of the rectangle, or -1 when bottom < top or right < left.
void RectCells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t& result);

void ClearPage(PageBuffer& page, std::int16_t attribute);
void PageWrite(PageBuffer& page, const std::string& text, std::int16_t row, std::int16_t column,
               std::int16_t attribute);
void CopyPageToBuffer(const PageBuffer& page, std::int16_t top, std::int16_t left,
                      std::int16_t bottom, std::int16_t right, RectBuffer& buffer);

// The text cursor.
void SetCursor(std::int16_t row, std::int16_t column);
void SetCursorShape(bool visible, std::int16_t start, std::int16_t stop);
std::int16_t CursorRow();
std::int16_t CursorColumn();
void SetTextColour(std::int16_t fg, std::int16_t bg);
void CursorShape(bool& visible, std::int16_t& start, std::int16_t& stop);
void TextColour(std::int16_t& fg, std::int16_t& bg);
// Writes at the cursor in the current text colour; the cursor moves one
// column right per character.
void WriteText(const std::string& text);
std::uint8_t CellChar(std::int16_t row, std::int16_t column);
std::uint8_t CellAttr(std::int16_t row, std::int16_t column);

namespace qw {

// Sends the grid to the display now (poll points do this).
void PresentScreen();
// Called after every change of the grid: sends it when the last send is
// about 30 ms old, so long steps without a poll point are still seen.
void ScreenChanged();
// Blanks the grid (grey on black), hides the cursor, resets the colours.
void ResetScreen();

}  // namespace qw
