// Windows, fixed-colour text, the status and title lines and the error box.
#include "screen/elements.h"

#include "fake_platform.h"
#include "platform/keys.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw::testing {
namespace {

// Draws through a fake platform and reads characters and attributes back from the frame, so the
// expectations describe what stands on the 80 by 25 screen. A window's coordinates name its
// interior: the frame lies one cell outside, which is why a window from row 5 and column 10 is
// checked from row 4 and column 9. A message box puts the old picture back before it returns, so
// its look is captured by a hook that runs while it waits. Times come from the fake clock, which
// makes durations exact.
class ElementsTest : public ToolkitTest {
 protected:
  // Foreground 15 on background 1 gives the attribute 0x1F that the tests expect. Shadow comes
  // before explode here but after it in DrawWindow, so take care when passing either by position.
  void Window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
              std::int16_t style, std::string title = "", std::int16_t titleFg = -1,
              std::int16_t shadow = 0, std::int16_t explode = 0) {
    DrawWindow(tk, top, left, bottom, right, style, 15, 1, explode, shadow, titleFg, title);
  }
};

// The cursor is made visible first, so that finding it hidden at the end shows that drawing the
// window did it.
TEST_F(ElementsTest, WindowWithTitle) {
  SetCursorShape(tk, true, 6, 7);
  Window(5, 10, 7, 20, 1, "Test", -1, 0);
  EXPECT_EQ(GlyphText(4, 9, 21), "┌[Test]─────┐");
  for (int row = 5; row <= 7; ++row) {
    EXPECT_EQ(GlyphText(row, 9, 21), "│           │") << row;
  }
  EXPECT_EQ(GlyphText(8, 9, 21), "└───────────┘");
  EXPECT_EQ(CellAttr(tk, 4, 11), 0x1F);  // titleFg -1 keeps the window colour
  EXPECT_EQ(CellChar(tk, 4, 8), ' ');    // nothing outside the frame
  EXPECT_EQ(CellChar(tk, 9, 9), ' ');
  EXPECT_FALSE(tk.screen.frame.cursor.visible);
}

TEST_F(ElementsTest, BorderStyles) {
  struct Case {
    std::int16_t style;
    std::string top, side, bottom;  // rows 9, 10 and 12, columns 9 to 13
  };
  const Case cases[] = {
      {1, "┌───┐", "│   │", "└───┘"}, {2, "╔═══╗", "║   ║", "╚═══╝"},
      {3, "╓───╖", "║   ║", "╙───╜"}, {4, "╒═══╕", "│   │", "╘═══╛"},
      {5, "     ", "     ", "     "}, {0, "     ", "     ", "     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    // The dots make blanks visible as output: styles 5 and 0 must overwrite the border cells with
    // spaces, while the dot at column 14 must survive, being outside the frame when there is no
    // shadow.
    VideoWrite(tk, std::string(2000, '.'), 1, 1, 0x07);
    Window(10, 10, 11, 12, c.style);
    EXPECT_EQ(GlyphText(9, 9, 13), c.top);
    EXPECT_EQ(GlyphText(10, 9, 13), c.side);
    EXPECT_EQ(GlyphText(12, 9, 13), c.bottom);
    EXPECT_EQ(Text(12, 14, 14), ".");
  }
}

TEST_F(ElementsTest, TitleShownOnlyWhenItFitsAndInItsOwnColour) {
  // Interior 9 wide: a title of up to 6 characters fits.
  Window(5, 10, 6, 18, 2, "ABCDEF", 0);
  EXPECT_EQ(Text(4, 10, 17), "[ABCDEF]");
  EXPECT_EQ(CellAttr(tk, 4, 10), 0x1F);  // the brackets keep the window colour
  EXPECT_EQ(CellAttr(tk, 4, 11), 0x10);  // titleFg 0 on the window's background
  EXPECT_EQ(CellAttr(tk, 4, 17), 0x1F);
  // Seven characters and two brackets make 9, the whole interior width, and the title is dropped
  // rather than cut. Six make 8 and leave one border cell.
  Window(5, 10, 6, 18, 2, "ABCDEFG", 0);
  EXPECT_EQ(GlyphText(4, 9, 19), "╔═════════╗");
}

// The frame covers rows 4 to 7 and columns 9 to 13. Its shadow falls one row down and two columns
// right: columns 14 and 15 from row 5, and row 8 from column 11. Shadow -1 gives attribute 0x00;
// another nonzero value, such as 0x07, is itself the attribute.
TEST_F(ElementsTest, Shadows) {
  Window(5, 10, 6, 12, 1, "", -1, -1);
  for (int row = 5; row <= 7; ++row) {
    EXPECT_EQ(GlyphText(row, 14, 15), "░░") << row;
    EXPECT_EQ(CellAttr(tk, row, 14), 0x00);
  }
  EXPECT_EQ(GlyphText(8, 11, 15), "░░░░░");
  EXPECT_EQ(CellChar(tk, 4, 14), ' ');
  EXPECT_EQ(CellChar(tk, 8, 10), ' ');

  Window(15, 10, 15, 12, 1, "", -1, 0x07);
  EXPECT_EQ(CellAttr(tk, 16, 15), 0x07);
  EXPECT_EQ(CellAttr(tk, 17, 11), 0x07);
}

TEST_F(ElementsTest, ExplosionEndsAtTheFullWindow) {
  Window(10, 20, 14, 60, 2, "Big", 14, -1, 0);
  const Frame plain = Snapshot();
  // Without this reset the second drawing could pass on cells left by the first.
  ResetScreen(tk);
  SetColourScheme(tk);
  Window(10, 20, 14, 60, 2, "Big", 14, -1, -1);
  EXPECT_TRUE(Snapshot() == plain);
  // A rectangle turned inside out must not loop for ever.
  Window(10, 20, 5, 60, 1, "", -1, 0, -1);
  // The call before has its bottom above its top, this one its right edge left of its left edge.
  // Both pass simply by returning.
  Window(10, 20, 14, 10, 1, "", -1, 0, -1);
}

// Row 105 means row 5 with the blink bit 0x80 set: 0x1F becomes 0x9F, and the highlight's 0x1E
// becomes 0x9E.
TEST_F(ElementsTest, PrintAtBlinksAboveRow100) {
  PrintAt(tk, "BLINK", 105, 10);
  EXPECT_EQ(Text(5, 10, 14), "BLINK");
  EXPECT_EQ(CellAttr(tk, 5, 10), 0x9F);
  PrintAtHighlight(tk, "HI", 6, 3);
  EXPECT_EQ(CellAttr(tk, 6, 3), 0x1E);
  PrintAtHighlight(tk, "HI", 107, 3);
  EXPECT_EQ(CellAttr(tk, 7, 3), 0x9E);
}

TEST_F(ElementsTest, StatusMessagePadsAndCuts) {
  StatusMessage(tk, std::string(85, 'a') + "bbbbb", 0);
  EXPECT_EQ(RowText(24), std::string(80, 'a'));
  // Text beyond column 80 must be cut, not wrapped on to row 25.
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  StatusMessage(tk, "WAIT", 1);
  EXPECT_EQ(RowText(24), "WAIT" + std::string(76, ' '));
  EXPECT_EQ(RowAttrs(24), std::string(80, static_cast<char>(0x9F)));
  StatusMessage(tk, "", 0);
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(RowAttrs(24), std::string(80, static_cast<char>(0x1F)));
}

TEST_F(ElementsTest, TitleBarDrawsTheEmptyScreen) {
  clock.SetDateTime(2026, 1, 5, 14, 5, 30);  // a Monday
  TitleBar(tk, "QUILLWORK");
  // The date is right-aligned, so the gap depends on its length: 9 + 53 + 18 fill the 80 columns.
  // The hour stays in 24-hour form even with the am or pm suffix.
  EXPECT_EQ(RowText(1), "QUILLWORK" + std::string(53, ' ') + "Mon 5 Jan  14:05pm");
  for (int row = 2; row <= 23; ++row) {
    ASSERT_EQ(RowText(row), std::string(80, static_cast<char>(176))) << row;
  }
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  for (int row = 1; row <= 24; ++row) {
    ASSERT_EQ(RowAttrs(row), std::string(80, static_cast<char>(0x1F))) << row;
  }
  EXPECT_EQ(tk.BackgroundChar, kLightShade);

  clock.SetDateTime(2026, 12, 17, 9, 30, 0);
  TitleBar(tk, "");
  EXPECT_EQ(Text(1, 62, 80), "Thu 17 Dec  09:30am");
}

TEST_F(ElementsTest, TitleBarUsesTheBackgroundCharacterSet) {
  tk.BackgroundChar = '\xB1';
  TitleBar(tk, "");
  EXPECT_EQ(CellChar(tk, 12, 40), 177);
}

TEST_F(ElementsTest, MessageBoxGeometry) {
  struct Case {
    std::string text;
    int left;
    bool titled;
  };
  // The expected left columns equal 41 minus half the length, with a half rounded to the even
  // number: 5 gives 41 - 2 = 39, 7 gives 41 - 4 = 37, and 9 also gives 41 - 4 = 37.
  const Case cases[] = {{"ABCDE", 39, false}, {"ABCDEFG", 37, false}, {"ABCDEFGHI", 37, true},
                        {"AB", 40, false}, {std::string(75, 'X'), 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetScreen(tk);
    SetColourScheme(tk);
    Frame shown;
    keys.OnWait([&] { shown = Snapshot(); });  // the box while it waits
    MessageBox(tk, c.text, 0);
    // The hook holds a reference to this iteration's frame and must not outlive it.
    keys.OnWait(nullptr);
    auto at = [&](int row, int column) { return shown.cells[(row - 1) * 80 + column - 1]; };
    const int right = c.left + static_cast<int>(c.text.size()) - 1;
    EXPECT_EQ(at(11, c.left - 1) & 0xFF, 201);
    EXPECT_EQ(at(11, right + 1) & 0xFF, 187);
    EXPECT_EQ(at(13, c.left - 1) & 0xFF, 200);
    EXPECT_EQ(at(12, c.left - 1) & 0xFF, 186);
    EXPECT_EQ(at(12, c.left) & 0xFF, static_cast<unsigned char>(c.text[0]));
    EXPECT_EQ(at(12, c.left) >> 8, 0x4C);
    EXPECT_EQ(shown.cursor.row, 12) << "the cursor waits on the message";
    EXPECT_EQ(shown.cursor.column, c.left);
    EXPECT_EQ(at(11, c.left - 2) & 0xFF, ' ');
    const bool bracket = (at(11, c.left) & 0xFF) == '[';
    EXPECT_EQ(bracket, c.titled);
    if (c.titled) {
      EXPECT_EQ(at(11, c.left + 1) & 0xFF, 'E');
      EXPECT_EQ(at(11, c.left + 1) >> 8, 0x40);  // black on red
    }
  }
  EXPECT_EQ(speaker.tones.size(), std::size(cases));
  EXPECT_EQ(speaker.tones[0], std::make_pair(894, 55));
}

TEST_F(ElementsTest, MessageBoxRestoresTheScreenExactly) {
  TitleBar(tk, "QUILLWORK");
  StatusMessage(tk, "A STATUS LINE THAT STAYS", 1);
  VideoWrite(tk, "row 25 too", 25, 1, 0x07);
  SetCursor(tk, 4, 12);
  const Frame before = Snapshot();
  const std::int64_t start = clock.MonotonicMillis();
  MessageBox(tk, "CANNOT OPEN FILE.DDF", 0);
  const std::int64_t shown = clock.MonotonicMillis() - start;
  EXPECT_GE(shown, 1000);
  EXPECT_EQ(shown, 1000) << "the box wakes for its second";
  Frame after = Snapshot();
  EXPECT_FALSE(after.cursor.visible);  // the frame hides the cursor
  // Only the visibility is evened out; the comparison still covers the cells and the cursor's
  // position and shape.
  after.cursor.visible = before.cursor.visible;
  EXPECT_TRUE(after == before);
  EXPECT_EQ(CursorRow(tk), 4);
  EXPECT_EQ(CursorColumn(tk), 12);
}

TEST_F(ElementsTest, MessageBoxWaitsForAKeyAfterDroppingTypedAhead) {
  keys.TypeText("abc");
  keys.TypeAfter(5000, "x");
  // This key must still be there afterwards: the box takes one key to close and leaves the next to
  // the caller.
  keys.TypeAfter(0, "y");
  MessageBox(tk, "PRESS ANY KEY", 1);
  EXPECT_GE(clock.MonotonicMillis(), 5000);
  EXPECT_EQ(ReadKey(tk), "y");  // a, b and c were dropped, x closed the box
}

// Both keys arrive during the box's one second, so clearing the input only when the box opens
// would leave them for ReadKey.
TEST_F(ElementsTest, TimedMessageBoxDropsKeysTypedMeanwhile) {
  keys.TypeAfter(200, "a");
  keys.TypeAfter(100, "b");
  MessageBox(tk, "WAIT", 0);
  EXPECT_EQ(ReadKey(tk), "");
}

TEST_F(ElementsTest, SoundsGoToTheSpeaker) {
  ErrorTone(tk);
  Beep(tk);
  EXPECT_EQ(speaker.tones.size(), 1u);
  EXPECT_EQ(speaker.bells, 1);
}

}  // namespace
}  // namespace qw::testing
