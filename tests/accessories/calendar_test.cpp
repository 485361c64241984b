// The calendar: month sheets, today's cell, paging, the ends of the range,
// the restore on Esc; and AddDays against the civil calendar.
#include "accessories/calendar.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "screen_text.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

using Weeks = std::array<std::array<int, 7>, 6>;

// Today's date, the keys typed, and the sheet they leave: its title, the day
// column of its 1st (1 Monday to 7 Sunday) and its number of days.
struct PageCase {
  int year, month, day;
  std::vector<std::string> keys;
  std::string title;
  int first, length;
};

// The calendar opened at (3, 45): frame rows 2 to 18, columns 44 to 79; the
// title in row 3 from column 46; week q in row 5 + 2q, day column d at
// columns 41 + 5d and 42 + 5d.
class CalendarTest : public ToolkitTest {
 protected:
  // Opens the calendar on the given day, presses the keys and takes the
  // sheet as last shown before Esc.
  void Run(int year, int month, int day, const std::vector<std::string>& typed) {
    clock.SetDateTime(year, month, day, 10, 0, 0);
    TypeScript(keys, 50, typed);
    keys.TypeAfter(50, kEscKey);
    // The screen as it was while the calendar waited for its last key.
    keys.OnWait([this] { sheet = Snapshot(); });
    Calendar(tk, 3, 45);
    keys.OnWait(nullptr);
  }
  std::string Title() const { return Glyphs(sheet, 3, 46, 78); }
  // The day numbers of the six weeks as shown (0 for a blank cell).
  Weeks Days() const {
    Weeks weeks{};
    for (int q = 1; q <= 6; ++q) {
      for (int d = 1; d <= 7; ++d) {
        const std::string cell = Glyphs(sheet, 5 + 2 * q, 41 + 5 * d, 42 + 5 * d);
        weeks[q - 1][d - 1] = cell == "  " ? 0 : std::stoi(cell);
      }
    }
    return weeks;
  }
  std::uint8_t CellAttrOf(int day) const {
    for (int q = 1; q <= 6; ++q) {
      for (int d = 1; d <= 7; ++d) {
        if (Days()[q - 1][d - 1] == day) return Attr(sheet, 5 + 2 * q, 41 + 5 * d);
      }
    }
    return 0;
  }
  // Each case's sheet after its keys.
  void ExpectPages(const std::vector<PageCase>& cases);
  Frame sheet;
};

// The weeks of a month whose 1st falls in day column `first` (1 Monday to
// 7 Sunday) and that has `length` days.
Weeks Month(int first, int length) {
  Weeks weeks{};
  for (int day = 1; day <= length; ++day) {
    const int cell = first - 1 + day - 1;
    weeks[cell / 7][cell % 7] = day;
  }
  return weeks;
}

std::string Pad(const std::string& title) { return title + std::string(33 - title.size(), ' '); }

TEST_F(CalendarTest, MarchSheetOf1992) {
  Run(1992, 3, 15, {});
  const char* const expected[] = {
      "╔══════════════════════════════════╗",
      "║ March  1992                      ║",
      "╠════╤════╤════╤════╤════╤════╤════╣",
      "║ Mo │ Tu │ We │ Th │ Fr │ Sa │ Su ║",
      "╠════╪════╪════╪════╪════╪════╪════╣",
      "║    │    │    │    │    │    │  1 ║",
      "╟────┼────┼────┼────┼────┼────┼────╢",
      "║  2 │  3 │  4 │  5 │  6 │  7 │  8 ║",
      "╟────┼────┼────┼────┼────┼────┼────╢",
      "║  9 │ 10 │ 11 │ 12 │ 13 │ 14 │ 15 ║",
      "╟────┼────┼────┼────┼────┼────┼────╢",
      "║ 16 │ 17 │ 18 │ 19 │ 20 │ 21 │ 22 ║",
      "╟────┼────┼────┼────┼────┼────┼────╢",
      "║ 23 │ 24 │ 25 │ 26 │ 27 │ 28 │ 29 ║",
      "╟────┼────┼────┼────┼────┼────┼────╢",
      "║ 30 │ 31 │    │    │    │    │    ║",
      "╚════╧════╧════╧════╧════╧════╧════╝",
  };
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(Glyphs(sheet, 2 + k, 44, 79), expected[k]) << "row " << 2 + k;
  }
  EXPECT_EQ(Glyphs(sheet, 7, 76, 77), " 1") << "the 1st: week 1, Sunday";
  EXPECT_EQ(Glyphs(sheet, 17, 51, 52), "31") << "the 31st: week 6, Tuesday";
  // Colours: the title and the days in the highlight colour, today's cell in
  // the window colour, the rules and the frame in the window colour.
  for (int column = 46; column <= 56; ++column) EXPECT_EQ(Attr(sheet, 3, column), 0x1E);
  EXPECT_EQ(Attr(sheet, 3, 57), 0x1F);
  for (int day = 1; day <= 31; ++day) {
    EXPECT_EQ(CellAttrOf(day), day == 15 ? 0x1F : 0x1E) << "day " << day;
  }
  EXPECT_EQ(Attr(sheet, 7, 46), 0x1E) << "blank cells too";
  EXPECT_EQ(Attr(sheet, 7, 49), 0x1F);
  EXPECT_EQ(Attr(sheet, 5, 46), 0x1F);
  EXPECT_EQ(Glyphs(sheet, 1, 44, 79), std::string(36, ' ')) << "row 1 is never covered";
}

TEST_F(CalendarTest, FebruarySheets) {
  struct Case {
    int year;
    std::string title;
    int first, length;
  };
  const Case cases[] = {
      {1992, "February  1992", 6, 29},  // Saturday
      {1993, "February  1993", 1, 28},  // Monday
      {1900, "February  1900", 4, 28},  // Thursday; 1900 is no leap year
      {2000, "February  2000", 2, 29},  // Tuesday
      {2100, "February  2100", 1, 28},  // Monday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Run(c.year, 2, 10, {});
    EXPECT_EQ(Title(), Pad(c.title));
    EXPECT_EQ(Days(), Month(c.first, c.length));
    EXPECT_EQ(CellAttrOf(10), 0x1F);
    EXPECT_EQ(CellAttrOf(11), 0x1E);
  }
}

void CalendarTest::ExpectPages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.title + " after " + std::to_string(c.keys.size()) + " keys");
    Run(c.year, c.month, c.day, c.keys);
    EXPECT_EQ(Title(), Pad(c.title));
    EXPECT_EQ(Days(), Month(c.first, c.length));
  }
}

TEST_F(CalendarTest, PagingThroughMonths) {
  const std::vector<PageCase> cases = {
      {1992, 3, 15, {kPgUp}, "April  1992", 3, 30},
      {1992, 3, 15, {kPgUp, kPgDn}, "March  1992", 7, 31},
      {1992, 3, 31, {kPgUp}, "April  1992", 3, 30},
      {1993, 1, 20, {kPgDn}, "December  1992", 2, 31},
      {1993, 1, 20, {kPgDn, kPgUp}, "January  1993", 5, 31},
      {1992, 3, 15, {kPgDn}, "February  1992", 6, 29},
      {1992, 3, 15, {kPgDn, kPgDn, kPgUp}, "February  1992", 6, 29},
      {1900, 3, 1, {kPgDn}, "February  1900", 4, 28},
      {1900, 2, 15, {kPgUp}, "March  1900", 4, 31},
      {1992, 3, 15, std::vector<std::string>(12, kPgUp), "March  1993", 1, 31},
      {1992, 3, 15, std::vector<std::string>(24, kPgDn), "March  1990", 4, 31},
  };
  ExpectPages(cases);
}

TEST_F(CalendarTest, TodayIsMarkedInItsMonthOfEveryYear) {
  Run(1992, 3, 15, std::vector<std::string>(12, kPgUp));
  EXPECT_EQ(Title(), Pad("March  1993"));
  EXPECT_EQ(CellAttrOf(15), 0x1F);
  Run(1992, 3, 15, {kPgUp});
  for (int day = 1; day <= 30; ++day) EXPECT_EQ(CellAttrOf(day), 0x1E) << "April, day " << day;
}

// The sheets cover January 1899 to December 9999: paging past either end
// keeps the sheet where it is, and paging back works from there.
TEST_F(CalendarTest, EndsOfTheRange) {
  const std::vector<PageCase> cases = {
      {1899, 1, 10, {kPgDn}, "January  1899", 7, 31},
      {1899, 1, 10, {kPgDn, kPgDn, kPgUp}, "February  1899", 3, 28},
      {1899, 2, 10, {kPgDn, kPgDn}, "January  1899", 7, 31},
      {9999, 12, 20, {kPgUp}, "December  9999", 3, 31},
      {9999, 12, 20, {kPgUp, kPgUp, kPgDn}, "November  9999", 1, 30},
      {9999, 11, 20, {kPgUp, kPgUp}, "December  9999", 3, 31},
  };
  ExpectPages(cases);
}

TEST_F(CalendarTest, OtherKeysAreIgnoredSilently) {
  Run(1992, 3, 15, {});
  const Frame plain = sheet;
  Run(1992, 3, 15, {"x", "\r", kUp, kF10, "7", "\b"});
  EXPECT_TRUE(sheet == plain);
  EXPECT_TRUE(speaker.tones.empty());
  EXPECT_EQ(speaker.bells, 0);
}

TEST_F(CalendarTest, EscRestoresEverythingAsBefore) {
  TitleBar(tk, "QUILLWORK");
  VideoWrite(tk, "field text", 5, 50, tk.FieldColour);
  SetCursor(tk, 5, 53);
  SetCursorShape(tk, true, 6, 7);
  SetTextColour(tk, 0, 6);
  const Frame before = Snapshot();

  Run(1992, 3, 15, {kPgUp, kPgDn, kPgDn});

  EXPECT_TRUE(Snapshot() == before);
  const auto [fg, bg] = TextColour(tk);
  EXPECT_EQ(fg, 0);
  EXPECT_EQ(bg, 6);
}

TEST_F(CalendarTest, InstalledOnF10AtRow3Column45) {
  InstallCalendar(tk);
  Frame inside;
  SetEventHandler(tk, Event::kF9HotKey, [&] { inside = Snapshot(); });
  ArmHotKeys(tk);
  clock.SetDateTime(1992, 3, 15, 10, 0, 0);
  keys.Type(kF10);
  keys.TypeAfter(100, kF9);
  keys.TypeAfter(100, kEscKey);
  keys.TypeAfter(100, "q");
  const std::string key = GetKey(tk);
  EXPECT_EQ(key, "Q");
  EXPECT_EQ(Glyphs(inside, 2, 44, 44), "╔");
  EXPECT_EQ(Glyphs(inside, 3, 46, 56), "March  1992");
}

std::string DateOf(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return text;
}

std::string Added(const std::string& date, int days) {
  return AddDays(date, days);
}

TEST(AddDaysTest, AcrossMonthYearAndLeapBoundaries) {
  struct Case {
    std::string date;
    int days;
    std::string result;
  };
  const Case cases[] = {
      {"19920228", 1, "19920229"},  {"19920301", -1, "19920229"}, {"19921231", 1, "19930101"},
      {"19930101", -1, "19921231"}, {"19930228", 1, "19930301"},  {"19000228", 1, "19000301"},
      {"20000228", 1, "20000229"},  {"21000228", 1, "21000301"},  {"19920115", 30, "19920214"},
      {"19920101", 366, "19930101"}, {"19930101", 365, "19940101"}, {"19920331", 0, "19920331"},
      {"18990101", 0, "18990101"},  {"99991231", 0, "99991231"},  {"18991231", 1, "19000101"},
      {"00920301", -1, "19920229"},  // a two-digit year counts from 1900
      {"19920100", 0, "19911231"},   // day 0 is the last day of the month before
      {"19920132", 0, "19920201"},
      {"19921301", 0, "19920101"},   // a month outside 1 to 12 counts no days before it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Added(c.date, c.days), c.result) << c.date << " " << c.days;
  }
}

TEST(AddDaysTest, StaysWithinTheCoveredRange) {
  EXPECT_EQ(Added("18990101", -1), "18990101");
  EXPECT_EQ(Added("19920101", -100000), "18990101");
  EXPECT_EQ(Added("99991231", 1), "99991231");
  EXPECT_EQ(Added("19920101", 3000000), "99991231");
  EXPECT_EQ(Added("19920101", 2147483647), "99991231");
  EXPECT_EQ(Added("19920101", -2147483647 - 1), "18990101");
  EXPECT_EQ(Added("15000101", 0), "18990101");
  EXPECT_EQ(Added("", 0), "18991231");  // year 1900, month and day 0
  EXPECT_EQ(Added("x", 5), "19000105");
}

// Every day from 1899 to 2100 and long jumps across the whole range agree
// with the civil calendar.
TEST(AddDaysTest, AgreesWithTheCivilCalendar) {
  using namespace std::chrono;
  const sys_days first = year{1899} / January / 1;
  const sys_days last = year{9999} / December / 31;
  for (sys_days day = first; day < sys_days{year{2100} / December / 31}; day += days{1}) {
    ASSERT_EQ(Added(DateOf(day), 1), DateOf(day + days{1}));
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> anyDay(0, (last - first).count());
  for (int n = 0; n < 2000; ++n) {
    const sys_days from = first + days{anyDay(random)};
    const sys_days to = first + days{anyDay(random)};
    ASSERT_EQ(Added(DateOf(from), (to - from).count()), DateOf(to)) << DateOf(from);
  }
}

}  // namespace
}  // namespace qw::testing
