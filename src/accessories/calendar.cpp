#include "accessories/calendar.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/date_text.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

// Days before each month of a common year, three hexadecimal digits a month.
const std::string kDaysBeforeMonth = "00001F03B05A0780970B50D40F311113014E";
const std::string kWeekdayColumns = "Mo1,Tu2,We3,Th4,Fr5,Sa6,Su7";
constexpr int kFirstYear = 1899;
constexpr int kLastYear = 9999;

std::int16_t At(int value) { return static_cast<std::int16_t>(value); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int YearLength(int year) { return IsLeapYear(year) ? 366 : 365; }

// Days before the month in `year`, the leap day included after February;
// a month outside 1 to 12 counts no days before it.
int DaysBefore(int month, int year) {
  if (month < 1 || month > 12) return 0;
  const int common =
      std::stoi(kDaysBeforeMonth.substr(static_cast<std::size_t>(3 * month - 3), 3), nullptr, 16);
  return common + (IsLeapYear(year) && month > 2 ? 1 : 0);
}

// The days of a month with the same leap years as AddDays, so that the sheet
// and the paging agree (February 1900 has 28 days).
int MonthLength(int month, int year) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  if (month == 2) return IsLeapYear(year) ? 29 : 28;
  return 31;
}

// The number that the digits at the front of `text` form; reading stops at
// the first other character.
int Digits(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Slice(const std::string& text, std::size_t from, std::size_t count) {
  return from < text.size() ? text.substr(from, count) : "";
}

std::string DateText(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  return text;
}

// Day 0 is 1 January 1899.
float DayCount(int year, int month, int day) {
  float count = 0;
  for (int y = kFirstYear; y < year; ++y) count += static_cast<float>(YearLength(y));
  for (int y = year; y < kFirstYear; ++y) count -= static_cast<float>(YearLength(y));
  return count + static_cast<float>(day - 1) + static_cast<float>(DaysBefore(month, year));
}

// What one opening remembers of today.
struct Today {
  int day = 0;
  int month = 0;
};

void ShowMonth(Toolkit& tk, std::int16_t row, std::int16_t column, const std::string& working,
               const Today& today) {
  static const std::string topRule = Cp437FromUtf8("╠════╤════╤════╤════╤════╤════╤════╣");
  static const std::string header = Cp437FromUtf8(" Mo │ Tu │ We │ Th │ Fr │ Sa │ Su ");
  static const std::string headerRule = Cp437FromUtf8("╠════╪════╪════╪════╪════╪════╪════╣");
  static const std::string weekRule = Cp437FromUtf8("╟────┼────┼────┼────┼────┼────┼────╢");
  static const std::string bottomRule = Cp437FromUtf8("╚════╧════╧════╧════╧════╧════╧════╝");
  static const std::string bar = Cp437FromUtf8("│");

  const int year = Digits(Slice(working, 0, 4));
  const auto month = At(Digits(Slice(working, 4, 2)));

  // The day numbers of the six weeks, Monday first; 0 is an empty cell.
  std::array<std::array<int, 7>, 6> grid{};
  const std::string monthName = MonthName(month);
  const std::string dayName = DayName(month, 1, At(year));
  const std::size_t at = dayName.size() >= 2 ? kWeekdayColumns.find(dayName.substr(0, 2))
                                             : std::string::npos;
  const int firstColumn = at == std::string::npos ? 1 : kWeekdayColumns[at + 2] - '0';
  for (int day = 1; day <= MonthLength(month, year); ++day) {
    const int cell = firstColumn - 1 + day - 1;
    grid[static_cast<std::size_t>(cell / 7)][static_cast<std::size_t>(cell % 7)] = day;
  }

  DrawBox(tk, row, column, At(row + 14), At(column + 33), tk.WindowColour, 0, 2);
  PrintAtHighlight(tk, monthName + "  " + Slice(working, 0, 4), At(row), At(column + 1));
  const auto left = At(column - 1);
  PrintAt(tk, topRule, At(row + 1), left);
  PrintAt(tk, header, At(row + 2), At(column));
  PrintAt(tk, headerRule, At(row + 3), left);
  PrintAt(tk, bottomRule, At(row + 15), left);
  for (int q = 1; q <= 6; ++q) {
    auto cellRow = At(row + 2 + 2 * q);
    for (int d = 1; d <= 7; ++d) {
      const int day = grid[static_cast<std::size_t>(q - 1)][static_cast<std::size_t>(d - 1)];
      std::string cell = "  ";
      if (day > 0) {
        cell = std::to_string(day);
        cell = FormatNumber(cell, 2, 0);
      }
      if (day > 0 && month == today.month && day == today.day) {
        PrintAt(tk, cell, cellRow, At(column + 5 * d - 4));
      } else {
        PrintAtHighlight(tk, cell, cellRow, At(column + 5 * d - 4));
      }
      if (d < 7) PrintAt(tk, bar, cellRow, At(column + 5 * d - 1));
    }
    if (q < 6) PrintAt(tk, weekRule, At(row + 2 * q + 3), left);
  }
}

// Steps the working date one day at a time in `direction` until its month
// changes; at either end of the covered range the date stops moving and the
// step ends there.
void StepMonth(std::string& working, int direction) {
  const std::string month = Slice(working, 4, 2);
  for (;;) {
    const std::string next = AddDays(working, direction);
    const bool moved = next != working;
    working = next;
    if (!moved || Slice(working, 4, 2) != month) return;
  }
}

}  // namespace

std::string AddDays(const std::string& date, int days) {
  int year = Digits(Slice(date, 0, 4));
  if (year < 100) year += 1900;
  const int month = Digits(Slice(date, 4, 2));
  const int day = Digits(date.size() >= 2 ? date.substr(date.size() - 2) : date);

  float count = DayCount(year, month, day) + static_cast<float>(days);
  if (count < 0) {
    return DateText(kFirstYear, 1, 1);
  }
  static const float kLastDay = DayCount(kLastYear, 12, 31);
  if (count > kLastDay) {
    return DateText(kLastYear, 12, 31);
  }

  int y = kFirstYear;
  while (count >= static_cast<float>(YearLength(y))) {
    count -= static_cast<float>(YearLength(y));
    ++y;
  }
  const int dayOfYear = static_cast<int>(count);
  int m = 12;
  while (m > 1 && DaysBefore(m, y) > dayOfYear) --m;
  return DateText(y, m, dayOfYear - DaysBefore(m, y) + 1);
}

void Calendar(Toolkit& tk, std::int16_t row, std::int16_t column) {
  ArmClock(tk);
  const RectBuffer saved = SaveRect(tk, 1, 1, 25, 80);

  // The system date is "MM-DD-YYYY"; the working date starts as its day,
  // carried into the covered range.
  const std::string system = tk.platform.clock->DateText();
  Today today;
  today.month = Digits(Slice(system, 0, 2));
  today.day = Digits(Slice(system, 3, 2));
  const std::string year = system.size() >= 4 ? system.substr(system.size() - 4) : system;
  std::string working = AddDays(year + Slice(system, 0, 2) + Slice(system, 3, 2), 0);
  const CursorLook cursor = CursorShape(tk);

  ShowMonth(tk, row, column, working, today);
  for (;;) {
    const std::string key = ReadKey(tk);
    if (key.empty()) {
      EventPoll(tk);
      continue;
    }
    if (key == std::string(1, kEsc)) break;
    if (key == ExtendedKey(kScanPgUp)) {
      working.replace(6, 2, "28");
      StepMonth(working, 1);
      ShowMonth(tk, row, column, working, today);
    } else if (key == ExtendedKey(kScanPgDn)) {
      StepMonth(working, -1);
      ShowMonth(tk, row, column, working, today);
    }
  }

  RestoreRect(tk, saved, 1, 1, 25, 80);
  SetCursorShape(tk, cursor.visible, cursor.start, cursor.stop);
}

void InstallCalendar(Toolkit& tk) {
  SetEventHandler(tk, Event::kF10HotKey, [&tk] { Calendar(tk, kCalendarRow, kCalendarColumn); });
}

}  // namespace qw
