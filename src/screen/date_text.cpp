#include "screen/date_text.h"

#include <cmath>
#include <string>

#include "platform/platform.h"

namespace qw {
namespace {

const std::string kMonthNames =
    "January,February,March,April,May,June,July,August,September,October,November,December";
const std::string kDayNames = "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday";

// Days before each month of a common year, three hexadecimal digits a month.
const std::string kDaysBeforeMonth = "00001F03B05A0780970B50D40F311113014E";

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The table entry of month m, characters 3m - 2 to 3m; a month outside the
// table reads nothing and counts 0.
int DaysBeforeMonth(int month) {
  if (month < 1 || month > 12) return 0;
  const std::size_t start = static_cast<std::size_t>(3 * month - 2);
  int days = 0;
  for (std::size_t k = start - 1; k < start + 2; ++k) days = days * 16 + HexDigit(kDaysBeforeMonth[k]);
  return days;
}

// Item n of a comma-separated name list.
std::string ListItem(const std::string& list, std::int16_t n) { return ItemText(list, ",", n); }

// Accumulates `count` characters from 1-based position `from` in base 10,
// each as its code minus 48; characters past the end of the text add nothing.
int DigitsAt(const std::string& text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t k = from - 1; k < from - 1 + count && k < text.size(); ++k) {
    value = value * 10 + (static_cast<unsigned char>(text[k]) - 48);
  }
  return value;
}

}  // namespace

ItemSpan FindItem(const std::string& text, const std::string& delimiters, std::int16_t n) {
  if (delimiters.empty()) {
    return {0, -1};
  }
  const char delimiter = delimiters[0];
  const std::size_t missing = text.size() + 1;
  if (n < 1) {
    return {static_cast<std::int16_t>(missing), 0};
  }
  std::size_t itemStart = 0;  // 0-based
  for (std::int16_t item = 1; item < n; ++item) {
    const std::size_t next = text.find(delimiter, itemStart);
    if (next == std::string::npos) {
      return {static_cast<std::int16_t>(missing), 0};
    }
    itemStart = next + 1;
  }
  std::size_t itemEnd = text.find(delimiter, itemStart);
  if (itemEnd == std::string::npos) itemEnd = text.size();
  return {static_cast<std::int16_t>(itemStart + 1), static_cast<std::int16_t>(itemEnd - itemStart)};
}

std::string ItemText(const std::string& text, const std::string& delimiters, std::int16_t n) {
  const ItemSpan item = FindItem(text, delimiters, n);
  if (item.length <= 0) return "";
  return text.substr(static_cast<std::size_t>(item.start - 1), static_cast<std::size_t>(item.length));
}

DateNumbers ParseDate(const std::string& text) {
  int fullYear = DigitsAt(text, 7, text.size() == 10 ? 4 : 2);
  if (fullYear <= 1900) fullYear += 1900;
  return {static_cast<std::int16_t>(DigitsAt(text, 1, 2)), static_cast<std::int16_t>(DigitsAt(text, 4, 2)),
          static_cast<std::int16_t>(fullYear)};
}

std::string DayName(std::int16_t month, std::int16_t day, std::int16_t year) {
  const int fullYear = year < 100 ? year + 1900 : year;

  // Day 0 is 1 January 1899, a Sunday. Single precision holds every count
  // the 16-bit years can reach exactly; earlier years count backwards.
  float days = 0;
  for (int y = 1899; y < fullYear; ++y) days += IsLeapYear(y) ? 366.0f : 365.0f;
  for (int y = fullYear; y < 1899; ++y) days -= IsLeapYear(y) ? 366.0f : 365.0f;
  days += static_cast<float>(day - 1) + static_cast<float>(DaysBeforeMonth(month));
  if (IsLeapYear(fullYear) && month > 2) days += 1;

  float weekday = std::fmod(days, 7.0f);
  if (weekday < 0) weekday += 7;
  return ListItem(kDayNames, static_cast<std::int16_t>(weekday + 1));
}

std::string MonthName(std::int16_t month) {
  return month >= 1 && month <= 12 ? ListItem(kMonthNames, month) : "";
}

std::string TimeOfDay(Toolkit& tk) { return TimeOfDayText(tk.platform.clock->TimeText()); }

std::string TimeOfDayText(const std::string& timeText) {
  return timeText.substr(0, 5) + (timeText.substr(0, 2) > "11" ? "pm" : "am");
}

}  // namespace qw
