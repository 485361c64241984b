// Small helpers shared by the title line, the clock line and the calendar:
// items of delimited lists, date texts split into numbers, and English day
// and month names.
#pragma once

#include <cstdint>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// Locates item n (1 to 255) of `text`, items separated by the first character
// of `delimiters`: start is its 1-based position, length its length (0 for an
// empty or missing item, start then one past the end for a missing one). An
// empty `delimiters` gives length -1 and start 0. An n below 1 is a missing
// item.
struct ItemSpan {
  std::int16_t start = 0;
  std::int16_t length = 0;
};
ItemSpan FindItem(const std::string& text, const std::string& delimiters, std::int16_t n);

// The text of item n as FindItem finds it; "" for an empty or missing one.
std::string ItemText(const std::string& text, const std::string& delimiters, std::int16_t n);

// Splits "MM-DD-YY" or "MM-DD-YYYY" (any separators) into numbers, without
// checking the digits (each character counts as its code minus 48). The year
// has four digits when the text is 10 characters long, two otherwise. A year
// of 1900 or less has 1900 added, a four-digit 1900 included. Characters past
// the end of a short text add nothing.
struct DateNumbers {
  std::int16_t month = 0;
  std::int16_t day = 0;
  std::int16_t year = 0;
};
DateNumbers ParseDate(const std::string& text);

// The English weekday of the date ("Sunday" to "Saturday"), leap years as in
// the Gregorian calendar; a year below 100 is taken as 1900 + year. Dates
// before 1899 count backwards and still get their Gregorian weekday; a month
// outside 1 to 12 counts no days before it.
std::string DayName(std::int16_t month, std::int16_t day, std::int16_t year);

// The English name of month 1 to 12; "" for any other month.
std::string MonthName(std::int16_t month);

// The current time of day as "HH:MMam" or "HH:MMpm" (24-hour digits).
std::string TimeOfDay(Toolkit& tk);

// TimeOfDay's text for a time given as "HH:MM:SS".
std::string TimeOfDayText(const std::string& timeText);

}  // namespace qw
