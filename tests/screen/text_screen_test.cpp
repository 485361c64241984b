// The cell grid: attributes, writes that run on, rectangles and page buffers.
#include "screen/text_screen.h"

#include "fake_platform.h"

namespace qw::testing {
namespace {

class TextScreenTest : public ToolkitTest {};

TEST(MakeAttribute, ColourPairs) {
  struct Case {
    std::int16_t fg, bg, expected;
  };
  // The background goes into the high four bits and the foreground into the low four, with the
  // foreground's 16 moved to the top bit. For 31 on 1 that is 0x80 + 0x10 + 0x0F = 0x9F; for 7 on
  // 12 it is 0xC0 + 0x07 = 0xC7.
  const Case cases[] = {
      {15, 1, 0x1F}, {14, 1, 0x1E}, {12, 4, 0x4C}, {0, 6, 0x60},
      {31, 1, 0x9F},  // blinking bright white on blue
      {7, 12, 0xC7},  // a background of 8 to 15 sets the blink bit too
      {16, 0, 0x80}, {0, 15, 0xF0},
  };
  for (const Case& c : cases) {
    std::int16_t result = -1;
    result = MakeAttribute(c.fg, c.bg);
    EXPECT_EQ(result, c.expected) << "fg " << c.fg << " bg " << c.bg;
  }
}

TEST_F(TextScreenTest, TextPastColumn80RunsOnToTheNextRow) {
  // Columns 78 to 80 take "ABC", and "DE" continues in columns 1 and 2 of the next row with the
  // same attribute.
  VideoWrite(tk, "ABCDE", 1, 78, 0x1F);
  EXPECT_EQ(Text(1, 78, 80), "ABC");
  EXPECT_EQ(Text(2, 1, 2), "DE");
  EXPECT_EQ(CellAttr(tk, 2, 2), 0x1F);
}

TEST_F(TextScreenTest, NothingIsWrittenOutsideTheGrid) {
  const Frame before = Snapshot();
  VideoWrite(tk, "XYZ", 25, 79, 0x4C);  // the last two cells only
  EXPECT_EQ(Text(25, 79, 80), "XY");
  VideoWrite(tk, std::string(300, 'Q'), 30, 1, 0x4C);
  VideoWrite(tk, "AB", 0, 1, 0x4C);
  VideoWrite(tk, "AB", -5, -5, 0x4C);
  Frame after = Snapshot();
  // "XY" was a valid write, so its two cells are put back before comparing. Any difference left
  // would be a stray write.
  after.cells[kCells - 2] = before.cells[kCells - 2];
  after.cells[kCells - 1] = before.cells[kCells - 1];
  EXPECT_TRUE(after == before);
  // Reading a cell one step outside the grid gives 0.
  EXPECT_EQ(CellChar(tk, 0, 1), 0);
  EXPECT_EQ(CellChar(tk, 26, 1), 0);
  EXPECT_EQ(CellChar(tk, 1, 81), 0);
}

TEST(RectCells, CountsOrRefuses) {
  struct Case {
    std::int16_t top, left, bottom, right, expected;
  };
  // Valid rectangles count both edges: rows 11 to 13 and columns 38 to 44 are 3 times 7, or 21
  // cells. A bottom above the top, or a right edge before the left one, gives -1.
  const Case cases[] = {
      {3, 3, 2, 10, -1}, {1, 1, 25, 80, 2000}, {5, 10, 5, 9, -1}, {7, 7, 7, 7, 1}, {11, 38, 13, 44, 21},
  };
  for (const Case& c : cases) {
    std::int16_t result = 0;
    result = RectCells(c.top, c.left, c.bottom, c.right);
    EXPECT_EQ(result, c.expected) << c.top << "," << c.left << " - " << c.bottom << "," << c.right;
  }
}

TEST_F(TextScreenTest, SaveAndRestoreRectangleAreExact) {
  for (std::int16_t row = 1; row <= 25; ++row) {
    // Each row gets its own letter and attribute, so a cell restored to the wrong row would be
    // noticed.
    VideoWrite(tk, std::string(80, static_cast<char>('A' + row)), row, 1, static_cast<std::int16_t>(row));
  }
  const Frame before = Snapshot();
  const RectBuffer saved = SaveRect(tk, 3, 5, 6, 20);
  ASSERT_EQ(saved.size(), 4u * 16u);
  // A cell keeps its character in the low byte and its attribute in the high byte. Row 3 holds
  // "D", 0x44, with attribute 3, so the buffer starts with 0x0344.
  EXPECT_EQ(saved[0], static_cast<std::uint16_t>(('A' + 3) | (3 << 8)));
  VideoWrite(tk, std::string(2000, '#'), 1, 1, 0x70);
  RestoreRect(tk, saved, 3, 5, 6, 20);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool inside = row >= 3 && row <= 6 && column >= 5 && column <= 20;
      // Rows and columns count from 1 but the array from 0: row 3, column 5 is index 2 * 80 + 4 =
      // 164.
      const std::uint16_t cell = tk.screen.frame.cells[(row - 1) * 80 + column - 1];
      if (inside) {
        ASSERT_EQ(cell, before.cells[(row - 1) * 80 + column - 1]) << row << "," << column;
      } else {
        ASSERT_EQ(cell, static_cast<std::uint16_t>('#' | 0x70 << 8)) << row << "," << column;
      }
    }
  }
}

TEST_F(TextScreenTest, BadRectanglesDoNoHarm) {
  const Frame before = Snapshot();
  RectBuffer buffer = SaveRect(tk, 5, 5, 4, 10);  // inside out: no cells
  EXPECT_TRUE(buffer.empty());
  buffer = {1, 2, 3};
  RestoreRect(tk, buffer, 5, 5, 4, 10);
  RestoreRect(tk, RectBuffer{}, 1, 1, 25, 80);  // too short a buffer restores nothing
  EXPECT_TRUE(Snapshot() == before);

  // Partly off the screen: the cells on it round-trip, the others are skipped.
  VideoWrite(tk, "XY", 25, 79, 0x1E);
  // Four rows of five columns make 20 cells, though only four of them lie on the screen. The
  // buffer keeps places for the others, so that restoring the same rectangle finds each cell at
  // its position.
  buffer = SaveRect(tk, 24, 79, 27, 83);
  EXPECT_EQ(buffer.size(), 20u);
  VideoWrite(tk, "..", 25, 79, 0x07);
  RestoreRect(tk, buffer, 24, 79, 27, 83);
  EXPECT_EQ(Text(25, 79, 80), "XY");

  // More cells than a 16-bit count holds: only the counted ones are kept.
  buffer = SaveRect(tk, 1, 1, 25, 2000);
  EXPECT_EQ(buffer.size(), 32767u);
  PageBuffer page;
  ClearPage(page, 0x07);
  buffer = CopyPageToBuffer(page, 1, 1, 2000, 80);
  EXPECT_EQ(buffer.size(), 32767u);
}

TEST_F(TextScreenTest, PageBufferComposesOffScreen) {
  PageBuffer page;
  ClearPage(page, 0x5F);
  PageWrite(page, "HELLO", 3, 79, 0x60);  // runs on into row 4
  // "H" and "E" fill columns 79 and 80 of row 3, so "O" ends up in row 4, column 3.
  EXPECT_EQ(page[2 * 80 + 78], static_cast<std::uint16_t>('H' | 0x60 << 8));
  EXPECT_EQ(page[3 * 80 + 2], static_cast<std::uint16_t>('O' | 0x60 << 8));
  EXPECT_EQ(page[0], static_cast<std::uint16_t>(' ' | 0x5F << 8));
  PageWrite(page, std::string(100, 'Z'), 25, 1, 0x60);  // stops at the last cell

  const Frame before = Snapshot();
  RectBuffer buffer;
  buffer = CopyPageToBuffer(page, 3, 79, 4, 80);
  ASSERT_EQ(buffer.size(), 4u);
  EXPECT_TRUE(Snapshot() == before);  // the screen is not involved
  RestoreRect(tk, buffer, 3, 79, 4, 80);
  EXPECT_EQ(Text(3, 79, 80), "HE");
  // The text reached only column 3 of this row, so these cells still hold the blanks and the
  // attribute from ClearPage.
  EXPECT_EQ(Text(4, 79, 80), "  ");
  EXPECT_EQ(CellAttr(tk, 4, 80), 0x5F);
}

TEST_F(TextScreenTest, WriteTextTypesAtTheCursorInTheTextColour) {
  SetCursor(tk, 5, 10);
  SetTextColour(tk, 16, 6);  // blinking black on brown
  WriteText(tk, "AB");
  EXPECT_EQ(Text(5, 10, 11), "AB");
  // Foreground 16 on background 6 packs to 0x80 + 0x60 = 0xE0. The cursor moves on by the two
  // characters written, from column 10 to 12.
  EXPECT_EQ(CellAttr(tk, 5, 10), 0xE0);
  EXPECT_EQ(CursorRow(tk), 5);
  EXPECT_EQ(CursorColumn(tk), 12);

  SetCursorShape(tk, true, 0, 8);
  const auto [visible, start, stop] = CursorShape(tk);
  const auto [fg, bg] = TextColour(tk);
  EXPECT_TRUE(visible);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(stop, 8);
  // The colour is reported as it was set, with the blink still part of the foreground.
  EXPECT_EQ(fg, 16);
  EXPECT_EQ(bg, 6);
}

// Long steps without a poll point still reach the display, about every 30 ms.
TEST_F(TextScreenTest, ChangesReachTheDisplayThrottled) {
  // The first write is presented at once. Those at 0 and 29 ms after it change only the grid, and
  // the write at 30 ms triggers the next present, which shows the newest character.
  VideoWrite(tk, "|", 24, 40, 0x1F);
  EXPECT_EQ(display.presents, 1);
  VideoWrite(tk, "/", 24, 40, 0x1F);
  clock.Advance(29);
  VideoWrite(tk, "-", 24, 40, 0x1F);
  EXPECT_EQ(display.presents, 1);
  clock.Advance(1);
  VideoWrite(tk, "\\", 24, 40, 0x1F);
  EXPECT_EQ(display.presents, 2);
  EXPECT_EQ(display.last.cells[23 * 80 + 39] & 0xFF, '\\');
}

}  // namespace
}  // namespace qw::testing
