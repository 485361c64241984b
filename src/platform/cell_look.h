// How the terminal shows one cell of the grid: the glyph of its code, and
// the colour pair and video attributes of its attribute byte (low nibble
// the foreground, bits 4 to 6 the background, bit 7 blink) in as many
// colours as the terminal has. Pure, so that the mapping is tested without
// a terminal.
#pragma once

#include <cstdint>

namespace qw {

// The line-drawing character a terminal that cannot show the glyph draws
// instead; kNone where a plain character serves.
enum class LineGlyph {
  kNone, kVLine, kHLine, kULCorner, kURCorner, kLLCorner, kLRCorner,
  kLTee, kRTee, kTTee, kBTee, kPlus, kCheckerboard, kBlock,
};

struct NarrowGlyph {
  LineGlyph line = LineGlyph::kNone;
  char plain = '?';  // when line is kNone
};

// The terminal's number of screen colour `colour` (0 to 15; 8 to 15 are the
// bright forms of 0 to 7): the terminal orders red before blue.
constexpr short TerminalColour(int colour) {
  constexpr short kColours[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return static_cast<short>(kColours[colour & 7] + (colour & 8));
}

// The colour pair that shows foreground `fg` on background `bg` (0 to 7)
// when the terminal has `colours` colours: with 16, one pair from 1 up for
// each of the 128; with 8, the 64 of the normal foregrounds, numbered with
// the foreground turned round so that pair 0 is grey on black; with none,
// pair 0.
constexpr short ColourPair(int fg, int bg, int colours) {
  if (colours == 16) return static_cast<short>(1 + bg * 16 + fg);
  if (colours == 8) return static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
  return 0;
}

struct CellLook {
  char32_t glyph = U' ';  // on a terminal that shows Unicode
  NarrowGlyph narrow;     // on one that does not
  short pair = 0;
  bool blink = false;
  bool bold = false;      // the bright foregrounds without 16 colours
  bool reverse = false;   // a background lighter than blue without colours
};

// The look of `cell`, the code in its low byte and the attribute in its
// high byte, on a terminal of `colours` colours (16, 8 or 0).
CellLook LookOfCell(std::uint16_t cell, int colours);

}  // namespace qw
