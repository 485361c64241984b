// The pop-up calendar: a framed month sheet with the month name and year, a
// header of weekday abbreviations from Monday to Sunday and six week rows.
// It opens on the current month; PgUp shows the next month, PgDn the
// previous one, Esc closes it. Today's day of the month is drawn in the
// window colour (in every year the sheet shows its month), the other days in
// the highlight colour.
//
// The sheets cover 1 January 1899 to 31 December 9999: PgDn on January 1899
// and PgUp on December 9999 keep the sheet where it is.
#pragma once

#include <cstdint>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// Opens the calendar with the top-left corner of the box interior at
// (row, column); the frame lies one cell outside, the box is 34 columns by
// 15 rows inside. Returns on Esc with the screen and the cursor's position,
// shape and visibility exactly as they were. Every key wait is a poll
// point: the clock keeps ticking and F9 opens the calculator over the sheet.
void Calendar(Toolkit& tk, std::int16_t row, std::int16_t column);

// `date` ("YYYYMMDD"; a year below 100 counts from 1900) moved by
// `days` (earlier when negative), as "YYYYMMDD", with the Gregorian leap
// years. A day or month outside its range carries over (day 0 is the last
// day of the month before; a month outside 1 to 12 counts no days before
// it). Results before 1 January 1899 give "18990101", results after
// 31 December 9999 give "99991231".
std::string AddDays(const std::string& date, int days);

inline constexpr std::int16_t kCalendarRow = 3;
inline constexpr std::int16_t kCalendarColumn = 45;

// Binds Calendar, opened at (3, 45), to the F10 hot key.
void InstallCalendar(Toolkit& tk);

}  // namespace qw
