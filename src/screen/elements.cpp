// Windows, fixed-colour text, the status and title lines and the error box.
#include "screen/elements.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/text.h"
#include "screen/date_text.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace {

constexpr char kShade = static_cast<char>(176);

struct Border {
  unsigned char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

Border BorderOf(std::int16_t style) {
  switch (style) {
    case 1: return {218, 191, 192, 217, 196, 179};
    case 2: return {201, 187, 200, 188, 205, 186};
    case 3: return {214, 183, 211, 189, 196, 186};
    case 4: return {213, 184, 212, 190, 205, 179};
    default: return {' ', ' ', ' ', ' ', ' ', ' '};
  }
}

// One drawing of the window for the interior (cl, ct)-(cr, cb).
void DrawFrame(long ct, long cl, long cb, long cr, std::int16_t style, std::int16_t fg,
               std::int16_t bg, std::int16_t shadow, std::int16_t titleFg,
               const std::string& title, std::int16_t page, bool fast) {
  std::int16_t attribute = 0;
  MakeAttribute(fg, bg, attribute);
  const long n = std::max(0L, cr - cl + 1);
  const Border b = BorderOf(style);
  auto line = [n](unsigned char left, unsigned char fill, unsigned char right) {
    std::string text(static_cast<std::size_t>(n + 2), static_cast<char>(fill));
    text.front() = static_cast<char>(left);
    text.back() = static_cast<char>(right);
    return text;
  };
  std::string topLine = line(b.topLeft, b.horizontal, b.topRight);
  const std::string middleLine = line(b.vertical, ' ', b.vertical);
  const std::string bottomLine = line(b.bottomLeft, b.horizontal, b.bottomRight);

  const bool showTitle = !title.empty() && static_cast<long>(title.size()) <= (n + 2) - 5;
  if (showTitle) topLine.replace(1, title.size() + 2, "[" + title + "]");

  auto row = [](long r) { return static_cast<std::int16_t>(r); };
  VideoWrite(topLine, row(ct - 1), row(cl - 1), attribute, page, fast);
  if (showTitle && titleFg != -1) {
    std::int16_t titleAttribute = 0;
    MakeAttribute(titleFg, bg, titleAttribute);
    VideoWrite(title, row(ct - 1), row(cl + 1), titleAttribute, page, fast);
  }
  for (long r = ct; r <= cb; ++r) VideoWrite(middleLine, row(r), row(cl - 1), attribute, page, fast);
  VideoWrite(bottomLine, row(cb + 1), row(cl - 1), attribute, page, fast);

  if (shadow != 0) {
    const std::int16_t shadowAttribute = shadow == -1 ? 0 : shadow;
    const std::string side(2, kShade);
    for (long r = ct; r <= cb + 1; ++r) {
      VideoWrite(side, row(r), row(cr + 2), shadowAttribute, page, fast);
    }
    VideoWrite(std::string(static_cast<std::size_t>(n + 2), kShade), row(cb + 2), row(cl + 1),
               shadowAttribute, page, fast);
  }
}

// Blinking variant of an attribute, rebuilt through MakeAttribute.
std::int16_t Blinking(std::int16_t attribute) {
  std::int16_t result = 0;
  MakeAttribute(static_cast<std::int16_t>(attribute % 16 + 16),
                static_cast<std::int16_t>(attribute / 16), result);
  return result;
}

void PrintIn(std::int16_t attribute, const std::string& text, std::int16_t& row,
             std::int16_t column) {
  if (row > 100) {
    attribute = Blinking(attribute);
    row = static_cast<std::int16_t>(row - 100);
  }
  VideoWrite(text, row, column, attribute, 0, true);
}

void DiscardWaitingKeys() {
  for (int i = 0; i < qw::kDroppedKeys; ++i) ReadKey();
}

}  // namespace

void DrawWindow(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t& style, std::int16_t fg, std::int16_t bg, std::int16_t& explode,
                std::int16_t& shadow, std::int16_t titleFg, std::string& title,
                std::int16_t page, bool fast) {
  bool visible = false;
  std::int16_t start = 0;
  std::int16_t stop = 0;
  CursorShape(visible, start, stop);
  SetCursorShape(false, start, stop);
  if (style == 0) style = 5;

  if (explode == -1) {
    const long w = right - left + 1;
    const long h = bottom - top + 1;
    long cl = left + w / 2, cr = right - w / 2, ct = top + h / 2, cb = bottom - h / 2;
    for (;;) {
      const long before[4] = {cl, cr, ct, cb};
      if (cl > left) cl = std::max<long>(cl - 3, left);
      if (cr < right) cr = std::min<long>(cr + 3, right);
      if (ct > top) ct = ct - 1;
      if (cb < bottom) cb = cb + 1;
      DrawFrame(ct, cl, cb, cr, style, fg, bg, shadow, titleFg, title, page, fast);
      const bool done = cl == left && cr == right && ct == top && cb == bottom;
      // A rectangle turned inside out never reaches its targets: stop when a
      // step changes nothing.
      const bool stuck = before[0] == cl && before[1] == cr && before[2] == ct && before[3] == cb;
      if (done || stuck) break;
    }
  } else {
    DrawFrame(top, left, bottom, right, style, fg, bg, shadow, titleFg, title, page, fast);
  }

  title.clear();
  shadow = 0;
  explode = 0;
}

void DrawBox(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
             std::int16_t attribute, std::int16_t shadow, std::int16_t style) {
  std::int16_t explode = 0;
  std::string title;
  DrawWindow(top, left, bottom, right, style, static_cast<std::int16_t>(attribute % 16),
             static_cast<std::int16_t>(attribute / 16), explode, shadow, 0, title, 0, true);
}

void PrintAt(const std::string& text, std::int16_t& row, std::int16_t column) {
  PrintIn(WindowColour, text, row, column);
}

void PrintAt(const std::string& text, const std::int16_t& row, std::int16_t column) {
  std::int16_t copy = row;
  PrintIn(WindowColour, text, copy, column);
}

void PrintAtHighlight(const std::string& text, std::int16_t& row, std::int16_t column) {
  PrintIn(HighlightColour, text, row, column);
}

void PrintAtHighlight(const std::string& text, const std::int16_t& row, std::int16_t column) {
  std::int16_t copy = row;
  PrintIn(HighlightColour, text, copy, column);
}

void StatusMessage(const std::string& text, std::int16_t blink) {
  const std::int16_t attribute = blink == 1 ? Blinking(TitleColour) : TitleColour;
  VideoWrite(qw::Padded(text, 80), 24, 1, attribute, 0, true);
}

void TitleBar(const std::string& title) {
  const std::string dateText = qw::DateLineText();
  SetCursor(1, 1);
  if (qw::NumericValue(BackgroundChar) == 0) BackgroundChar = "176";
  const auto fill = static_cast<char>(static_cast<long>(qw::NumericValue(BackgroundChar)) & 0xFF);
  const std::string blanks(80, ' ');
  VideoWrite(blanks, 1, 1, TitleColour, 0, true);
  VideoWrite(blanks, 24, 1, TitleColour, 0, true);
  const std::string pattern(80, fill);
  for (std::int16_t row = 2; row <= 23; ++row) VideoWrite(pattern, row, 1, TitleColour, 0, true);
  VideoWrite(title, 1, 1, TitleColour, 0, true);
  VideoWrite(dateText, 1, static_cast<std::int16_t>(81 - dateText.size()), TitleColour, 0, true);
}

void MessageBox(const std::string& message, std::int16_t mode) {
  ArmClock();
  // Only rows 1 to 24 and columns 1 to 79 are restored: a longer text would
  // leave part of its frame behind.
  const std::string text = message.substr(0, 76);
  const auto length = static_cast<std::int16_t>(text.size());
  // Half of the length, a half going to the even neighbour.
  std::int16_t half = static_cast<std::int16_t>(length / 2);
  if (length % 2 == 1 && half % 2 == 1) ++half;
  const auto left = static_cast<std::int16_t>(41 - half);
  const auto right = static_cast<std::int16_t>(left + length - 1);

  RectBuffer saved;
  SaveRect(saved, 1, 1, 24, 79, 0, true);
  std::int16_t style = 2;
  std::int16_t explode = 0;
  std::int16_t shadow = 0;
  std::string title = "Error!";
  DrawWindow(12, left, 12, right, style, static_cast<std::int16_t>(AlertColour % 16),
             static_cast<std::int16_t>(AlertColour / 16), explode, shadow, 0, title, 0, true);
  ErrorTone();
  VideoWrite(text, 12, left, AlertColour, 0, true);

  if (mode == 1) {
    DiscardWaitingKeys();
    while (ReadKey().empty()) EventPoll();
  } else {
    qw::Clock& clock = *qw::CurrentPlatform().clock;
    const std::int64_t end = clock.MonotonicMillis() + 1000;
    while (clock.MonotonicMillis() < end) {
      qw::WakeBy(end);
      EventPoll();
    }
    DiscardWaitingKeys();
  }
  RestoreRect(saved, 1, 1, 24, 79, 0, true);
}

void ErrorTone() { qw::CurrentPlatform().speaker->Tone(894, 55); }

void Beep() { qw::CurrentPlatform().speaker->Bell(); }

namespace qw {

std::string DateLineText() {
  std::int16_t month = 0, day = 0, year = 0;
  ParseDate(month, day, year, CurrentPlatform().clock->DateText());
  std::string dayName, monthName, time;
  DayName(month, day, year, dayName);
  MonthName(month, monthName);
  TimeOfDay(time);
  return dayName.substr(0, 3) + " " + std::to_string(day) + " " + monthName.substr(0, 3) + "  " +
         time;
}

}  // namespace qw
