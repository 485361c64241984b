// The accessories bound to their hooks and opened over each other: F10
// inside the calculator opens the calendar and the reverse, a hot key
// inside its own handler is an ordinary key, the clock ticks inside both,
// and each close leaves the screen, the cursor and the text colour as they
// were.
#include "accessories/accessories.h"

#include <vector>

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "screen_text.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

// Keeps every distinct frame the program showed, in order.
class RecordingDisplay : public Display {
 public:
  void Present(const Frame& frame) override {
    if (frames.empty() || !(frames.back() == frame)) frames.push_back(frame);
  }
  std::vector<Frame> frames;
};

bool CalendarShown(const Frame& frame) { return Glyphs(frame, 2, 44, 44) == "╔"; }
bool CalculatorShown(const Frame& frame) {
  return Glyphs(frame, 2, 53, 53) == "╔" && Glyphs(frame, 3, 55, 55) == "╔";
}
// The calculator's box covers the calendar's top right corner, the
// calendar's the calculator's top left corner.
bool CalculatorOnTop(const Frame& frame) { return CalculatorShown(frame); }
bool CalendarOnTop(const Frame& frame) { return CalendarShown(frame) && !CalculatorShown(frame); }

class NestingTest : public ToolkitTest {
 protected:
  NestingTest() {
    tk.platform.display = &recorder;
    clock.SetDateTime(1992, 3, 15, 10, 0, 0);
    InstallAccessories(tk);
    // A field being edited: its text, the cursor in it, its colour.
    TitleBar(tk, "QUILLWORK");
    StatusMessage(tk, "ENTER THE DESCRIPTION", 0);
    VideoWrite(tk, "Customer file     ", 12, 50, tk.FieldColour);
    SetCursor(tk, 12, 58);
    SetCursorShape(tk, true, 0, 8);
    SetTextColour(tk, 0, 6);
    before = Snapshot();
  }

  // Waits for a key as a field editor would, with the keys scripted 50 ms
  // apart, and expects it to get the final "q".
  void WaitForKeys(const std::vector<std::string>& typed) {
    TypeScript(keys, 50, typed);
    keys.TypeAfter(50, "q");
    const std::string key = GetKey(tk);
    ASSERT_EQ(key, "Q");
  }

  void ExpectAsBefore() {
    EXPECT_TRUE(Snapshot() == before);
    const auto [fg, bg] = TextColour(tk);
    EXPECT_EQ(fg, 0);
    EXPECT_EQ(bg, 6);
  }

  // Index of the first frame from `from` on that satisfies `test`.
  std::size_t Find(bool (*test)(const Frame&), std::size_t from = 0) const {
    for (std::size_t k = from; k < recorder.frames.size(); ++k) {
      if (test(recorder.frames[k])) return k;
    }
    ADD_FAILURE() << "no such frame";
    return recorder.frames.size() - 1;
  }

  RecordingDisplay recorder;
  Frame before;
};

TEST_F(NestingTest, CalendarOverTheCalculator) {
  WaitForKeys({kF9, "1", "2", "+", kF10, kPgUp, kF10, kF9, "7", kEscKey, "3", "=", kF9, kEscKey});

  const auto& frames = recorder.frames;
  const std::size_t calendar = Find(CalendarOnTop);
  const Frame underneath = frames[calendar - 1];
  ASSERT_TRUE(CalculatorOnTop(underneath));
  EXPECT_EQ(Glyphs(underneath, 4, 57, 75), std::string(17, ' ') + "12");

  // Inside the calendar F10 and F9 are keys it ignores: no second
  // calculator opens over it.
  std::size_t closed = calendar;
  while (closed < frames.size() && CalendarShown(frames[closed])) {
    EXPECT_FALSE(CalculatorShown(frames[closed])) << "frame " << closed;
    ++closed;
  }
  EXPECT_EQ(Glyphs(frames[closed - 1], 3, 46, 56), "April  1992");
  ASSERT_LT(closed, frames.size());
  EXPECT_TRUE(frames[closed] == underneath) << "the calculator exactly as the calendar found it";

  EXPECT_EQ(Glyphs(frames[frames.size() - 2], 4, 57, 75), std::string(17, ' ') + "15");
  EXPECT_EQ(speaker.tones.size(), 1u) << "F9 inside the calculator is a refused key";
  ExpectAsBefore();
}

TEST_F(NestingTest, CalculatorOverTheCalendar) {
  WaitForKeys({kF10, kPgDn, kF9, "7", "*", "6", "=", kF10, kEscKey, kPgUp, kPgUp, kEscKey});

  const auto& frames = recorder.frames;
  const std::size_t calculator = Find(CalculatorOnTop);
  const Frame underneath = frames[calculator - 1];
  ASSERT_TRUE(CalendarOnTop(underneath));
  EXPECT_EQ(Glyphs(underneath, 3, 46, 59), "February  1992");
  // The calculator's box covers the calendar's right part only.
  EXPECT_EQ(Glyphs(frames[calculator], 5, 44, 52), Glyphs(underneath, 5, 44, 52));

  std::size_t closed = calculator;
  while (closed < frames.size() && CalculatorShown(frames[closed])) ++closed;
  EXPECT_EQ(Glyphs(frames[closed - 1], 4, 57, 75), std::string(17, ' ') + "42");
  ASSERT_LT(closed, frames.size());
  EXPECT_TRUE(frames[closed] == underneath) << "the calendar exactly as the calculator found it";
  EXPECT_EQ(speaker.tones.size(), 1u) << "F10 inside the calendar's calculator is a refused key";

  const std::size_t april = Find([](const Frame& f) { return Glyphs(f, 3, 46, 56) == "April  1992"; },
                                 closed);
  EXPECT_TRUE(CalendarOnTop(frames[april]));
  ExpectAsBefore();
}

// The clock line keeps its three-second ticks inside both accessories; a
// close puts back the screen as it was when the accessory opened.
TEST_F(NestingTest, ClockTicksInsideBoth) {
  clock.SetDateTime(1992, 3, 15, 10, 0, 58);
  before = Snapshot();
  keys.TypeAfter(50, kF9);
  keys.TypeAfter(3'500, kF10);
  keys.TypeAfter(65'000, kEscKey);
  keys.TypeAfter(50, kEscKey);
  keys.Type("q");  // read before the next poll point, so no tick follows the close
  const std::string key = GetKey(tk);
  ASSERT_EQ(key, "Q");

  const auto& frames = recorder.frames;
  const std::size_t calculator = Find(CalculatorOnTop);
  bool calculatorTick = false, calendarTick = false;
  for (std::size_t k = calculator; k < frames.size(); ++k) {
    const std::string line = Glyphs(frames[k], 1, 62, 80);
    if (CalculatorOnTop(frames[k]) && line == "Sun 15 Mar  10:01am") calculatorTick = true;
    if (CalendarOnTop(frames[k]) && line == "Sun 15 Mar  10:02am") calendarTick = true;
  }
  EXPECT_TRUE(calculatorTick);
  EXPECT_TRUE(calendarTick);
  ExpectAsBefore();
}

}  // namespace
}  // namespace qw::testing
