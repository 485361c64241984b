// The calculator: its box, the key sequences, the tone of refused keys, and
// what it leaves behind when it closes.
#include "accessories/calculator.h"

#include <vector>

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "screen_text.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

// The calculator opened at (3, 54): frame rows 2 to 18, columns 53 to 79,
// the display in row 4, columns 57 to 75.
class CalculatorTest : public ToolkitTest {
 protected:
  // Types the keys (each character a key), lets the calculator wait for a
  // moment, so that the display shows what the keys left, then Esc.
  void Run(const std::vector<std::string>& typed) {
    TypeScript(keys, 0, typed);
    keys.TypeAfter(100, kEscKey);
    Calculator(tk, 3, 54);
  }
  void RunText(const std::string& text) { Run({text}); }
  // The display line as last shown.
  std::string Display() const { return Glyphs(display.last, 4, 57, 75); }
};

std::string RightAligned(const std::string& text) { return std::string(19 - text.size(), ' ') + text; }

TEST_F(CalculatorTest, OpensAsAFramedKeyPadShowingZero) {
  Run({});
  const char* const expected[] = {
      "╔═════════════════════════╗",
      "║ ╔═════════════════════╗ ║",
      "║ ║                   0 ║ ║",
      "╠═╩═════════════════════╩═╣",
      "║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║",
      "║ ║ 7 ║ ║ 8 ║ ║ 9 ║ ║ / ║ ║",
      "║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║",
      "║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║",
      "║ ║ 4 ║ ║ 5 ║ ║ 6 ║ ║ * ║ ║",
      "║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║",
      "║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║",
      "║ ║ 1 ║ ║ 2 ║ ║ 3 ║ ║ - ║ ║",
      "║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║",
      "║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║",
      "║ ║ 0 ║ ║ . ║ ║ = ║ ║ + ║ ║",
      "║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║",
      "╚═════════════════════════╝",
  };
  for (int k = 0; k < 17; ++k) {
    const int row = 2 + k;
    EXPECT_EQ(Glyphs(display.last, row, 53, 79), expected[k]) << "row " << row;
    for (int column = 53; column <= 79; ++column) {
      const bool label = (row - 4) % 3 == 0 && row >= 7 && (column - 57) % 6 == 0;
      const bool shown = row == 4 && column >= 57 && column <= 75;
      EXPECT_EQ(Attr(display.last, row, column), label || shown ? 0x1E : 0x1F)
          << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(Glyphs(display.last, 1, 53, 79), std::string(27, ' ')) << "row 1 is never covered";
  EXPECT_EQ(Glyphs(display.last, 19, 53, 79), std::string(27, ' '));
}

TEST_F(CalculatorTest, KeySequences) {
  struct Case {
    std::string keys, display;
  };
  const Case cases[] = {
      {"12+3=", "15"},
      {"12+3==", "0"},             // two "=" clear the total
      {"9/2=", "4.5"},
      {"5-8=", "-3"},
      {"5-8=+1=", "-2"},
      {"12++", "24"},              // the same operator again uses the entry again
      {"2*3\r", "6"},              // Enter is "="
      {"12+", "12"},
      {"12+3", "3"},
      {"1.5*4=", "6"},
      {"1.2.3+1=", "2.2"},         // reading stops at the second "."
      {"5/0=", "5"},               // division by zero keeps the total
      {"1/3=", "0.3333333"},
      {"12345678901234567890", "2345678901234567890"},  // the last 19 stay
      {"12+3\b", "12"},            // an emptied entry shows the total again
      {"5\b", "0"},
      {"123\b", "12"},
      {"12+34\b=", "15"},
      {"99999999*", "1E+08"},
      {".00001*", "1E-05"},
  };
  for (const Case& c : cases) {
    RunText(c.keys);
    EXPECT_EQ(Display(), RightAligned(c.display)) << "keys " << Printable(c.keys);
  }
}

// An operator right after a result, other than the pending one, only takes
// its place: the total stays for every operator, "*" and "/" included, and
// the next number works on it.
TEST_F(CalculatorTest, ChangingTheOperatorAfterAResultKeepsTheTotal) {
  struct Case {
    std::string keys, display;
  };
  const Case cases[] = {
      {"6+-", "6"},      {"6+/", "6"},     {"6+*", "6"},     {"6*+", "6"},
      {"12+3=*2=", "30"}, {"12+3=/2=", "7.5"}, {"12+3=-2=", "13"}, {"6*=", "6"},
      {"6+*2=", "12"},   {"5-8=+", "-3"},
  };
  for (const Case& c : cases) {
    RunText(c.keys);
    EXPECT_EQ(Display(), RightAligned(c.display)) << "keys " << Printable(c.keys);
  }
}

// A total in exponent form goes on at its whole value, not its mantissa.
TEST_F(CalculatorTest, ExponentTotalsKeepTheirValue) {
  struct Case {
    std::string keys, display;
  };
  const Case cases[] = {
      {"99999999*10=", "1E+09"},
      {"99999999*10=+1000000000=", "2E+09"},
      {"12345678*1=", "1.234568E+07"},
      {"12345678*1=-12345670=", "10"},  // 12345680 - 12345670: the seven digits shown
      {".00001*2=", "2E-05"},
      {".00001*100000=", "1"},
  };
  for (const Case& c : cases) {
    RunText(c.keys);
    EXPECT_EQ(Display(), RightAligned(c.display)) << "keys " << Printable(c.keys);
  }
}

TEST_F(CalculatorTest, RefusedKeysSoundTheToneAndChangeNothing) {
  const std::vector<std::string> refused = {"a", "Z", " ", kF9, kUp,
                                            kPgUp, "\t"};
  for (const std::string& key : refused) {
    speaker.tones.clear();
    Run({"7", key});
    EXPECT_EQ(Display(), RightAligned("7")) << Printable(key);
    ASSERT_EQ(speaker.tones.size(), 1u) << Printable(key);
    EXPECT_EQ(speaker.tones[0].first, 894);
  }
  speaker.tones.clear();
  RunText("12+3=");
  EXPECT_TRUE(speaker.tones.empty()) << "Esc and the calculator's own keys are silent";
}

// Esc puts back every cell, the text colour and the cursor's position, shape
// and visibility; drawing the box hides the cursor, so it is remembered
// before the box is drawn.
TEST_F(CalculatorTest, EscRestoresEverythingAsBefore) {
  TitleBar(tk, "QUILLWORK");
  StatusMessage(tk, "EDITING", 0);
  VideoWrite(tk, "field text", 5, 60, tk.FieldColour);
  SetCursor(tk, 5, 63);
  SetCursorShape(tk, true, 0, 8);
  SetTextColour(tk, 0, 6);
  const Frame before = Snapshot();

  RunText("12+3=");

  EXPECT_TRUE(Snapshot() == before);
  EXPECT_EQ(CursorRow(tk), 5);
  EXPECT_EQ(CursorColumn(tk), 63);
  const CursorLook cursor = CursorShape(tk);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.start, 0);
  EXPECT_EQ(cursor.stop, 8);
  EXPECT_EQ(TextColour(tk).fg, 0);
  EXPECT_EQ(TextColour(tk).bg, 6);
}

// While open, the text colour is the window colour's pair, and every wait is
// a poll point where F10 is served.
TEST_F(CalculatorTest, InsideTheTextColourIsTheWindowColour) {
  TextColours inside{-1, -1};
  SetEventHandler(tk, Event::kF10HotKey, [&] { inside = TextColour(tk); });
  ArmHotKeys(tk);
  SetTextColour(tk, 7, 0);
  Run({"1", kF10});
  EXPECT_EQ(inside.fg, 15);
  EXPECT_EQ(inside.bg, 1);
  EXPECT_EQ(TextColour(tk).fg, 7);
  EXPECT_EQ(TextColour(tk).bg, 0);
}

TEST_F(CalculatorTest, EachOpeningStartsAtZero) {
  RunText("12+3=");
  RunText("");
  EXPECT_EQ(Display(), RightAligned("0"));
  RunText("+4=");
  EXPECT_EQ(Display(), RightAligned("4"));
}

TEST_F(CalculatorTest, InstalledOnF9AtRow3Column54) {
  InstallCalculator(tk);
  Frame inside;
  SetEventHandler(tk, Event::kF10HotKey, [&] { inside = Snapshot(); });
  ArmHotKeys(tk);
  keys.Type(kF9);
  keys.TypeAfter(100, "4");
  keys.Type("2");
  keys.TypeAfter(100, kF10);
  keys.TypeAfter(100, kEscKey);
  keys.TypeAfter(100, "q");
  const std::string key = GetKey(tk);
  EXPECT_EQ(key, "Q");
  EXPECT_EQ(Glyphs(inside, 2, 53, 53), "╔");
  EXPECT_EQ(Glyphs(inside, 18, 79, 79), "╝");
  EXPECT_EQ(Glyphs(inside, 4, 57, 75), RightAligned("42"));
}

}  // namespace
}  // namespace qw::testing
