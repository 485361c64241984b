/*
 * Runs the text helpers for items, dates, weekdays, months and times against tables of expected
 * results. A test fills a table and walks it in a loop, with a scoped trace naming the input so
 * that a failure points at its row. Most of the helpers are pure functions of their arguments; the
 * last test builds a toolkit around a clock with a constant time and checks that the platform's
 * time goes through the same am/pm conversion.
 */
#include "screen/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qw {
namespace {

// n and start count from one, so start 1 is the first character of the text.
struct ItemCase {
  std::string text;
  std::string delimiters;
  std::int16_t n;
  std::int16_t start;
  std::int16_t length;
};

void ExpectItems(const std::vector<ItemCase>& cases) {
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "FindItem(\"" << c.text << "\", \"" << c.delimiters << "\", "
                                    << c.n << ")");
    const ItemSpan item = FindItem(c.text, c.delimiters, c.n);
    EXPECT_EQ(item.start, c.start);
    EXPECT_EQ(item.length, c.length);
  }
}

TEST(FindItem, LocatesItemsBetweenDelimiters) {
  // In the fifth row "1,20#" and "3,20#" take five characters apiece, so the third item starts at
  // 11 and "* Add *" is 7 long. Its commas do not split it, as "#" is the delimiter.
  ExpectItems({
      {"ab#cd", "#", 1, 1, 2},
      {"ab#cd", "#", 2, 4, 2},
      {"1,2", ",", 1, 1, 1},
      {"1,2", ",", 2, 3, 1},
      {"1,20#3,20#* Add *", "#", 3, 11, 7},
      // Only the first delimiter character separates.
      {"a,b;c", ";,", 1, 1, 3},
      {"a,b;c", ";,", 2, 5, 1},
  });
}

TEST(FindItem, EmptyItemsHaveLengthZeroAtTheirPlace) {
  // Item 2 of "ab#" starts at 4, one past the last character. A missing item of that text would
  // give the same pair, so the result alone can't tell the two apart.
  ExpectItems({
      {"#ab", "#", 1, 1, 0},
      {"#ab", "#", 2, 2, 2},
      {"a##b", "#", 2, 3, 0},
      {"a##b", "#", 3, 4, 1},
      {"ab#", "#", 2, 4, 0},
      {"", "#", 1, 1, 0},
  });
}

TEST(FindItem, MissingItemsStartOnePastTheEnd) {
  // The start is the text's length plus one: "ab#cd" has 5 characters, hence 6. Item numbers of
  // zero and below are answered the same way as numbers past the last item.
  ExpectItems({
      {"ab#cd", "#", 3, 6, 0},
      {"ab#cd", "#", 255, 6, 0},
      {"1,2", ",", 3, 4, 0},
      {"", "#", 2, 1, 0},
      {"ab#cd", "#", 0, 6, 0},
      {"ab#cd", "#", -1, 6, 0},
  });
}

TEST(FindItem, EmptyDelimitersLeaveStartAndGiveMinusOne) {
  // A length of -1 marks the case where no search was possible; a found item and a missing one
  // have length 0 or more.
  ExpectItems({
      {"ab#cd", "", 1, 0, -1},
      {"", "", 3, 0, -1},
  });
}

TEST(FindItem, ReachesItem255) {
  std::string text;
  // The text is 911 characters long: 657 digits and 254 commas. The last item therefore starts at
  // 909 and its third digit is the last character.
  for (int k = 1; k <= 255; ++k) text += (k > 1 ? "," : "") + std::to_string(k);
  const ItemSpan item = FindItem(text, ",", 255);
  ASSERT_EQ(item.length, 3);
  EXPECT_EQ(ItemText(text, ",", 255), "255");
  EXPECT_EQ(static_cast<std::size_t>(item.start + item.length - 1), text.size());
}

struct DateCase {
  std::string text;
  std::int16_t month;
  std::int16_t day;
  std::int16_t year;
};

TEST(ParseDate, SplitsTwoAndFourDigitYears) {
  // Month, day and year are read from fixed places, 1, 4 and 7. In "1-2-3456" the month is "1-",
  // 10 - 3 = 7, the day is "-3", -30 + 3 = -27, and the year is "56", which becomes 1956.
  const std::vector<DateCase> cases = {
      {"12-31-1999", 12, 31, 1999},
      {"01/02/85", 1, 2, 1985},
      {"12-31-99", 12, 31, 1999},
      {"03-07-2024", 3, 7, 2024},
      {"01-02-00", 1, 2, 1900},
      {"01-01-1901", 1, 1, 1901},
      // Any year up to 1900 gets 1900 added, a four-digit one too.
      {"01-01-1900", 1, 1, 3800},
      {"01-01-0085", 1, 1, 1985},
      // Only a text of exactly 10 characters has a four-digit year.
      {"12-31-1999 ", 12, 31, 1919},
      {"12-31-199", 12, 31, 1919},
      // The digits are not checked: "-" counts as -3.
      {"1-2-3456", 7, -27, 1956},
      // A short text reads only what is there.
      {"12-31", 12, 31, 1900},
      {"", 0, 0, 1900},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE("ParseDate(\"" + c.text + "\")");
    const DateNumbers date = ParseDate(c.text);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(date.year, c.year);
  }
}

struct DayCase {
  std::int16_t month;
  std::int16_t day;
  std::int16_t year;
  std::string name;
};

TEST(DayName, FollowsTheGregorianLeapRules) {
  // Pairs of neighbouring dates show the leap rule: 28 February and 1 March 2100 are Sunday and
  // Monday, so no day lies between them. Year 32767 is the largest a 16-bit year can hold and
  // needs a count of more than eleven million days.
  const std::vector<DayCase> cases = {
      {1, 1, 1899, "Sunday"},
      {12, 31, 1899, "Sunday"},
      {1, 1, 1900, "Monday"},
      {2, 28, 1900, "Wednesday"},
      {3, 1, 1900, "Thursday"},  // 1900 has no 29 February
      {12, 31, 1999, "Friday"},
      {1, 1, 2000, "Saturday"},
      {2, 29, 2000, "Tuesday"},  // 2000 has one
      {3, 1, 2000, "Wednesday"},
      {1, 1, 2001, "Monday"},
      {2, 28, 2100, "Sunday"},
      {3, 1, 2100, "Monday"},
      {2, 29, 2400, "Tuesday"},
      {3, 7, 1992, "Saturday"},
      {12, 31, 2024, "Tuesday"},
      {12, 31, 9999, "Friday"},
      {12, 31, 32767, "Sunday"},  // the largest count stays exact
      // Two-digit years are in the 1900s.
      {1, 1, 0, "Monday"},
      {7, 4, 76, "Sunday"},
      {1, 2, 85, "Wednesday"},
      // Before 1899 the count runs backwards.
      {1, 1, 1800, "Wednesday"},
      {3, 1, 1600, "Wednesday"},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "DayName(" << c.month << ", " << c.day << ", " << c.year
                                    << ")");
    EXPECT_EQ(DayName(c.month, c.day, c.year), c.name);
  }
}

TEST(MonthName, NamesMonthsOneToTwelveAndNoOthers) {
  const std::vector<std::string> names = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
  for (std::int16_t month = -1; month <= 13; ++month) {
    SCOPED_TRACE(testing::Message() << "MonthName(" << month << ")");
    const bool known = month >= 1 && month <= 12;
    // The index is computed only for a known month; -1, 0 and 13 expect an empty name.
    EXPECT_EQ(MonthName(month), known ? names[static_cast<std::size_t>(month - 1)] : "");
  }
}

TEST(TimeOfDayText, MarksHoursAbove11AsPmWithoutConverting) {
  // The seconds are cut, not rounded: 11:59:59 stays 11:59am. Midnight stays 00:00 and 14:05 keeps
  // its hour, with only the suffix added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"00:00:00", "00:00am"}, {"00:15:00", "00:15am"}, {"09:30:00", "09:30am"},
      {"10:00:00", "10:00am"}, {"11:59:59", "11:59am"}, {"12:00:00", "12:00pm"},
      {"14:05:00", "14:05pm"}, {"20:00:00", "20:00pm"}, {"23:59:59", "23:59pm"},
  };
  for (const auto& [time, expected] : cases) {
    SCOPED_TRACE("TimeOfDayText(\"" + time + "\")");
    EXPECT_EQ(qw::TimeOfDayText(time), expected);
  }
}

class FixedClock : public qw::Clock {
 public:
  std::string DateText() override { return "03-07-1992"; }
  std::string TimeText() override { return "14:05:33"; }
  // The same moment as TimeText: 14 * 3600 + 5 * 60 + 33 = 50733.
  double SecondsSinceMidnight() override { return 50733; }
  std::int64_t MonotonicMillis() override { return 0; }
};

TEST(TimeOfDay, ReadsTheTimeFromThePlatformClock) {
  FixedClock clock;
  // The clock is the one platform part supplied; the others are null, so TimeOfDay has to manage
  // with the clock alone.
  qw::Toolkit tk({nullptr, nullptr, &clock, nullptr, nullptr});
  EXPECT_EQ(TimeOfDay(tk), "14:05pm");
}

}  // namespace
}  // namespace qw
