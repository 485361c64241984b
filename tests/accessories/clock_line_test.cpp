// The clock line: refreshed only at poll points once the timer is armed,
// rewritten in place at the right end of row 1, nothing else touched.
#include "accessories/clock_line.h"

#include "fake_platform.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw::testing {
namespace {

class ClockLineTest : public ToolkitTest {
 protected:
  ClockLineTest() {
    InstallClockLine(tk);
    VideoWrite(tk, std::string(80, 'x'), 1, 1, 0x07);
    SetCursor(tk, 12, 40);
    clock.SetDateTime(1995, 3, 7, 14, 5, 0);  // a Tuesday
  }
};

TEST_F(ClockLineTest, TicksOnlyAtPollPointsOnceArmed) {
  clock.Advance(10'000);
  EventPoll(tk);
  EXPECT_EQ(RowText(1), std::string(80, 'x')) << "no refresh before the first ArmClock";

  ArmClock(tk);
  clock.Advance(3'500);
  EXPECT_EQ(RowText(1), std::string(80, 'x')) << "a tick waits for the poll point";
  EventPoll(tk);
  EXPECT_EQ(Text(1, 1, 62), std::string(62, 'x'));
  EXPECT_EQ(Text(1, 63, 80), "Tue 7 Mar  14:05pm");
  EXPECT_EQ(RowAttrs(1), std::string(62, '\x07') + std::string(18, '\x1f'));
  EXPECT_EQ(CursorRow(tk), 12);
  EXPECT_EQ(CursorColumn(tk), 40);

  // The next minute shows after the next tick, three seconds on.
  clock.SetDateTime(1995, 3, 7, 14, 6, 0);
  EventPoll(tk);
  EXPECT_EQ(Text(1, 63, 80), "Tue 7 Mar  14:05pm");
  clock.Advance(3'000);
  EventPoll(tk);
  EXPECT_EQ(Text(1, 63, 80), "Tue 7 Mar  14:06pm");
}

// From the 31st to the 1st the line loses a character; column 62 keeps what
// the longer line left there.
TEST_F(ClockLineTest, ShorterLineLeavesColumn62) {
  clock.SetDateTime(1995, 3, 31, 23, 59, 55);
  ArmClock(tk);
  clock.Advance(3'000);
  EventPoll(tk);
  EXPECT_EQ(Text(1, 61, 80), "xFri 31 Mar  23:59pm");
  clock.Advance(3'000);  // past midnight
  EventPoll(tk);
  EXPECT_EQ(Text(1, 61, 80), "xFSat 1 Apr  00:00am");
  EXPECT_EQ(CellAttr(tk, 1, 62), 0x1F);
}

TEST_F(ClockLineTest, HoursStayOnTheTwentyFourHourClock) {
  struct Case {
    int hour, minute;
    std::string line;
  };
  const Case cases[] = {
      {9, 30, "Tue 7 Mar  09:30am"}, {11, 59, "Tue 7 Mar  11:59am"}, {12, 0, "Tue 7 Mar  12:00pm"},
      {14, 5, "Tue 7 Mar  14:05pm"}, {0, 15, "Tue 7 Mar  00:15am"},
  };
  for (const Case& c : cases) {
    clock.SetDateTime(1995, 3, 7, c.hour, c.minute, 0);
    ClockLine(tk);
    EXPECT_EQ(Text(1, 63, 80), c.line);
  }
}

// A system date that is not "MM-DD-YYYY" is taken by position; however long
// the line grows, it stays within columns 62 to 80.
TEST_F(ClockLineTest, OddDatesStayWithinTheirColumns) {
  struct OddClock : FakeClock {
    std::string DateText() override { return "03-\xff\xff-1995"; }
  } odd;
  tk.platform.clock = &odd;
  ClockLine(tk);
  EXPECT_EQ(Text(1, 1, 61), std::string(61, 'x'));
  EXPECT_EQ(Text(1, 74, 80), "10:00am");
}

}  // namespace
}  // namespace qw::testing
