/*
 * Checks how a 16-bit screen cell becomes what a terminal draws: a colour pair, blink, bold and
 * reverse from its attribute, and a glyph with a fallback for use without Unicode from its code.
 * Most tests build cells with one helper, pass them to LookOfCell for 16, 8 or 0 colours and
 * compare the result with a table. Pair numbers and colour order are also tested directly. No
 * state is shared, so the order of the tests is free.
 */
#include "platform/cell_look.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <tuple>

namespace qw {
namespace {

// The attribute takes the high byte, so 0x1F and 'A' (0x41) give 0x1F41. A code above 255 would
// spill into the attribute.
std::uint16_t Cell(int attribute, int code) { return static_cast<std::uint16_t>(attribute << 8 | code); }

TEST(LookOfCell, ColoursAndVideoAttributesInEachTerminal) {
  const struct {
    const char* name;
    int attribute;
    int colours;
    // With 16 colours this is 1 + background * 16 + foreground: 0x1F gives 1 + 16 + 15 = 32. With
    // 8 it is background * 8 + 7 less the low three bits of the foreground: 0x7C gives 56 + 7 - 4
    // = 59, and grey on black gives 0.
    short pair;
    // Bit 7 of the attribute is blink. Bold stands for a bright foreground below 16 colours.
    // Reverse marks a background when there are no colours, but blue stays unreversed, so 0x17
    // sets no flag.
    bool blink, bold, reverse;
  } cases[] = {
      {"grey on black, 16 colours", 0x07, 16, 1 + 7, false, false, false},
      {"white on blue, 16 colours", 0x1F, 16, 1 + 16 + 15, false, false, false},
      {"black on cyan, 16 colours", 0x30, 16, 1 + 48, false, false, false},
      {"blinking yellow on red, 16 colours", 0xCE, 16, 1 + 64 + 14, true, false, false},
      {"grey on black, 8 colours", 0x07, 8, 0, false, false, false},
      {"black on black, 8 colours", 0x00, 8, 7, false, false, false},
      {"white on blue, 8 colours", 0x1F, 8, 8 + 0, false, true, false},
      {"light red on white, 8 colours", 0x7C, 8, 56 + 3, false, true, false},
      {"blinking black on cyan, 8 colours", 0xB0, 8, 24 + 7, true, false, false},
      {"grey on black, no colours", 0x07, 0, 0, false, false, false},
      {"white on blue, no colours", 0x1F, 0, 0, false, true, false},
      {"grey on blue, no colours", 0x17, 0, 0, false, false, false},
      {"bright white on magenta, no colours", 0x5F, 0, 0, false, true, true},
      {"black on brown, no colours", 0x60, 0, 0, false, false, true},
      {"light red on red, no colours", 0x4C, 0, 0, false, true, true},
      {"black on green, no colours", 0x20, 0, 0, false, false, true},
      {"black on white, no colours", 0x70, 0, 0, false, false, true},
      {"blinking grey on black, no colours", 0x87, 0, 0, true, false, false},
  };
  for (const auto& c : cases) {
    const CellLook look = LookOfCell(Cell(c.attribute, 'A'), c.colours);
    EXPECT_EQ(look.pair, c.pair) << c.name;
    EXPECT_EQ(look.blink, c.blink) << c.name;
    EXPECT_EQ(look.bold, c.bold) << c.name;
    EXPECT_EQ(look.reverse, c.reverse) << c.name;
  }
}

// Every foreground and background the attribute can name has a pair of its
// own, inside the range the terminal was found to have.
TEST(LookOfCell, EachColourTakesItsOwnPair) {
  for (const int colours : {16, 8}) {
    std::set<short> pairs;
    // With 8 colours a bright foreground shares the pair of its dark one and differs by bold, so
    // only eight can be distinct.
    const int foregrounds = colours == 16 ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < foregrounds; ++fg) {
        const short pair = ColourPair(fg, bg, colours);
        EXPECT_TRUE(pairs.insert(pair).second) << colours << " colours: fg " << fg << " bg " << bg;
        EXPECT_GE(pair, colours == 16 ? 1 : 0);
        EXPECT_LE(pair, colours == 16 ? 128 : 63);
      }
    }
  }
}

// Two attributes the screen shows side by side to tell one thing from the
// other look different on every terminal: the lists' bars on their bodies,
// the field being edited and a message box on the window.
TEST(LookOfCell, NeighboursThatMeanDifferentThingsLookDifferentWithOrWithoutColours) {
  const struct {
    const char* name;
    int attribute, around;
  } cases[] = {
      {"the bar of a list on its body", 0x1F, 0x5F},
      {"the bar of an extended list on its body", 0x60, 0x1F},
      {"a field being edited in the window", 0x60, 0x1F},
      {"a message box on the window", 0x4C, 0x1F},
  };
  // The glyph is left out, as both cells hold 'A'. Without colours both pairs are 0, so the flags
  // must differ: 0x1F is bold, 0x5F bold and reversed.
  auto seen = [](const CellLook& look) { return std::tuple(look.pair, look.blink, look.bold, look.reverse); };
  for (const auto& c : cases) {
    for (const int colours : {16, 8, 0}) {
      EXPECT_NE(seen(LookOfCell(Cell(c.attribute, 'A'), colours)), seen(LookOfCell(Cell(c.around, 'A'), colours)))
          << c.name << ", " << colours << " colours";
    }
  }
}

TEST(LookOfCell, TerminalColoursPutRedBeforeBlue) {
  // Bits 0 and 2 change places while the other two stay: 1 becomes 4, 3 becomes 6, 9 becomes 12.
  const short expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int colour = 0; colour < 16; ++colour) EXPECT_EQ(TerminalColour(colour), expected[colour]) << colour;
}

TEST(LookOfCell, GlyphsWithAndWithoutUnicode) {
  const struct {
    int code;
    char32_t glyph;
    // Double and mixed lines share one shape, so 204 and 199 are both a left tee.
    LineGlyph line;
    // Compared only where line is kNone; the '?' beside a line shape is not checked.
    char plain;
  } cases[] = {
      {'A', U'A', LineGlyph::kNone, 'A'},
      {' ', U' ', LineGlyph::kNone, ' '},
      {'~', U'~', LineGlyph::kNone, '~'},
      {0, U' ', LineGlyph::kNone, ' '},
      {255, U' ', LineGlyph::kNone, ' '},
      {1, U'\u263A', LineGlyph::kNone, '?'},
      {127, U'\u2302', LineGlyph::kNone, '?'},
      {130, U'\u00E9', LineGlyph::kNone, '?'},
      {179, U'\u2502', LineGlyph::kVLine, '?'},
      {186, U'\u2551', LineGlyph::kVLine, '?'},
      {205, U'\u2550', LineGlyph::kHLine, '?'},
      {201, U'\u2554', LineGlyph::kULCorner, '?'},
      {187, U'\u2557', LineGlyph::kURCorner, '?'},
      {200, U'\u255A', LineGlyph::kLLCorner, '?'},
      {188, U'\u255D', LineGlyph::kLRCorner, '?'},
      {204, U'\u2560', LineGlyph::kLTee, '?'},
      {185, U'\u2563', LineGlyph::kRTee, '?'},
      {203, U'\u2566', LineGlyph::kTTee, '?'},
      {202, U'\u2569', LineGlyph::kBTee, '?'},
      {206, U'\u256C', LineGlyph::kPlus, '?'},
      {199, U'\u255F', LineGlyph::kLTee, '?'},
      {182, U'\u2562', LineGlyph::kRTee, '?'},
      {177, U'\u2592', LineGlyph::kCheckerboard, '?'},
      {219, U'\u2588', LineGlyph::kBlock, '?'},
      {223, U'\u2580', LineGlyph::kBlock, '?'},
  };
  for (const auto& c : cases) {
    const CellLook look = LookOfCell(Cell(0x1F, c.code), 16);
    EXPECT_EQ(look.glyph, c.glyph) << "code " << c.code;
    EXPECT_EQ(look.narrow.line, c.line) << "code " << c.code;
    if (c.line == LineGlyph::kNone) {
      EXPECT_EQ(look.narrow.plain, c.plain) << "code " << c.code;
    }
  }
}

}  // namespace
}  // namespace qw
