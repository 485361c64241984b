#include "platform/cell_look.h"

#include "platform/cp437.h"

namespace qw {
namespace {

// Without colours a cell is either in the terminal's own colours or
// reversed: the dark backgrounds (black, blue) stay dark and the lighter
// ones are reversed, so that a list's bar, a field being edited or a
// message box still differs from what is around it. Reversing every
// background would show the blue screen, a magenta list and its blue bar
// alike.
constexpr int kLastDarkBackground = 1;  // blue

NarrowGlyph NarrowGlyphOf(std::uint8_t code) {
  if (code >= 32 && code < 127) return {LineGlyph::kNone, static_cast<char>(code)};
  switch (code) {
    // Double and mixed box pieces share the single-line shape, as the line-drawing set has no
    // double forms.
    case 179: case 186: return {LineGlyph::kVLine};
    case 196: case 205: return {LineGlyph::kHLine};
    case 218: case 201: case 213: case 214: return {LineGlyph::kULCorner};
    case 191: case 187: case 184: case 183: return {LineGlyph::kURCorner};
    case 192: case 200: case 212: case 211: return {LineGlyph::kLLCorner};
    case 217: case 188: case 190: case 189: return {LineGlyph::kLRCorner};
    case 195: case 204: case 198: case 199: return {LineGlyph::kLTee};
    case 180: case 185: case 181: case 182: return {LineGlyph::kRTee};
    case 194: case 203: case 209: case 210: return {LineGlyph::kTTee};
    case 193: case 202: case 207: case 208: return {LineGlyph::kBTee};
    case 197: case 206: case 215: case 216: return {LineGlyph::kPlus};
    case 176: case 177: case 178: return {LineGlyph::kCheckerboard};
    // Half blocks become full ones here, losing which half was filled.
    case 219: case 220: case 221: case 222: case 223: return {LineGlyph::kBlock};
    case 0: case 255: return {LineGlyph::kNone, ' '};
    default: return {LineGlyph::kNone, '?'};
  }
}

}  // namespace

CellLook LookOfCell(std::uint16_t cell, int colours) {
  const auto code = static_cast<std::uint8_t>(cell & 0xFF);
  const int attribute = cell >> 8;
  int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  CellLook look;
  look.glyph = Cp437ToUnicode(code);
  look.narrow = NarrowGlyphOf(code);
  look.blink = (attribute & 0x80) != 0;
  if (colours != 16 && fg >= 8) {
    look.bold = true;
    fg -= 8;
  }
  look.pair = ColourPair(fg, bg, colours);
  look.reverse = colours != 16 && colours != 8 && bg > kLastDarkBackground;
  return look;
}

}  // namespace qw
