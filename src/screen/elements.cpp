// Windows, fixed-colour text, the status and title lines and the error box.
#include "screen/elements.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/date_text.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

// BorderOf fills this by position from a glyph string, so the order of the members must match the
// order of the glyphs in its table.
struct Border {
  unsigned char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

// The six glyphs of a frame, in Border's order.
Border BorderOf(std::int16_t style) {
  // Converted once, on the first call. After conversion each glyph is one byte, so an index into
  // the string picks one glyph. Entry 0 is six blanks.
  static const std::array<std::string, 5> kGlyphs = {
      Cp437FromUtf8("      "), Cp437FromUtf8("┌┐└┘─│"), Cp437FromUtf8("╔╗╚╝═║"),
      Cp437FromUtf8("╓╖╙╜─║"), Cp437FromUtf8("╒╕╘╛═│")};
  // Styles outside 1 to 4 take the blank entry: the window then has no visible frame, but its
  // border cells are still overwritten with blanks.
  const std::string& b = kGlyphs[style >= 1 && style <= 4 ? static_cast<std::size_t>(style) : 0];
  auto at = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  return {at(0), at(1), at(2), at(3), at(4), at(5)};
}

// One drawing of the window for the interior (cl, ct)-(cr, cb).
void DrawFrame(Toolkit& tk, long ct, long cl, long cb, long cr, std::int16_t style, std::int16_t fg,
               std::int16_t bg, std::int16_t shadow, std::int16_t titleFg, const std::string& title) {
  const std::int16_t attribute = MakeAttribute(fg, bg);
  // A rectangle turned inside out counts as width 0, so a line still has its two border cells and
  // front() and back() stay valid.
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

  // The line is n + 2 cells wide and must hold two corners, two brackets and at least one cell of
  // rule. With an interior of 20 columns the longest title is 17: 2 + 2 + 17 + 1 = 22.
  const bool showTitle = !title.empty() && static_cast<long>(title.size()) <= (n + 2) - 5;
  if (showTitle) topLine.replace(1, title.size() + 2, "[" + title + "]");

  auto row = [](long r) { return static_cast<std::int16_t>(r); };
  VideoWrite(tk, topLine, row(ct - 1), row(cl - 1), attribute);
  // The corner is at cl - 1 and the bracket at cl, so the title's own text starts at cl + 1. Only
  // that text is recoloured, not the brackets.
  if (showTitle && titleFg != -1) VideoWrite(tk, title, row(ct - 1), row(cl + 1), MakeAttribute(titleFg, bg));
  for (long r = ct; r <= cb; ++r) VideoWrite(tk, middleLine, row(r), row(cl - 1), attribute);
  VideoWrite(tk, bottomLine, row(cb + 1), row(cl - 1), attribute);

  // The frame's right edge is cr + 1, so the side strip covers cr + 2 and cr + 3, starting one row
  // below the frame's top. The bottom strip runs from cl + 1 for n + 2 cells and so also ends at
  // cr + 3.
  if (shadow != 0) {
    const std::int16_t shadowAttribute = shadow == -1 ? 0 : shadow;
    const std::string side(2, kLightShade);
    for (long r = ct; r <= cb + 1; ++r) VideoWrite(tk, side, row(r), row(cr + 2), shadowAttribute);
    VideoWrite(tk, std::string(static_cast<std::size_t>(n + 2), kLightShade), row(cb + 2), row(cl + 1),
               shadowAttribute);
  }
}

// Blinking variant of an attribute, rebuilt through MakeAttribute.
std::int16_t Blinking(std::int16_t attribute) {
  return MakeAttribute(static_cast<std::int16_t>(attribute % 16 + 16), static_cast<std::int16_t>(attribute / 16));
}

void PrintIn(Toolkit& tk, std::int16_t attribute, const std::string& text, std::int16_t row,
             std::int16_t column) {
  // Row 112, for example, prints blinking on row 12.
  if (row > 100) {
    attribute = Blinking(attribute);
    row = static_cast<std::int16_t>(row - 100);
  }
  VideoWrite(tk, text, row, column, attribute);
}

// ReadKey gives an empty string when no key waits, so surplus calls do nothing, and the fixed
// count keeps a held key from trapping the loop.
void DiscardWaitingKeys(Toolkit& tk) {
  for (int i = 0; i < kDroppedKeys; ++i) ReadKey(tk);
}

}  // namespace

void DrawWindow(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t style, std::int16_t fg, std::int16_t bg, std::int16_t explode,
                std::int16_t shadow, std::int16_t titleFg, const std::string& title) {
  // The shape's start and stop are read first and passed back, so hiding changes only the
  // visibility.
  const CursorLook cursor = CursorShape(tk);
  SetCursorShape(tk, false, cursor.start, cursor.stop);
  if (style == 0) style = 5;

  if (explode == -1) {
    const long w = right - left + 1;
    const long h = bottom - top + 1;
    // Starts at the centre: columns 10 to 30 give w = 21 and cl = cr = 20. An even width starts
    // inside out by one (10 to 29 gives cl = 20, cr = 19), which the first step corrects.
    long cl = left + w / 2, cr = right - w / 2, ct = top + h / 2, cb = bottom - h / 2;
    for (;;) {
      const long before[4] = {cl, cr, ct, cb};
      // Each side moves by up to three columns or one row a step and stops at its target. The
      // larger drawing covers the previous one with its shadow, so nothing is erased between
      // steps.
      if (cl > left) cl = std::max<long>(cl - 3, left);
      if (cr < right) cr = std::min<long>(cr + 3, right);
      if (ct > top) ct = ct - 1;
      if (cb < bottom) cb = cb + 1;
      DrawFrame(tk, ct, cl, cb, cr, style, fg, bg, shadow, titleFg, title);
      const bool done = cl == left && cr == right && ct == top && cb == bottom;
      // A rectangle turned inside out never reaches its targets: stop when a
      // step changes nothing.
      const bool stuck = before[0] == cl && before[1] == cr && before[2] == ct && before[3] == cb;
      if (done || stuck) break;
    }
  } else {
    DrawFrame(tk, top, left, bottom, right, style, fg, bg, shadow, titleFg, title);
  }
}

void DrawBox(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
             std::int16_t attribute, std::int16_t shadow, std::int16_t style) {
  // An attribute is background * 16 + foreground: 78 splits into foreground 14 and background 4.
  DrawWindow(tk, top, left, bottom, right, style, static_cast<std::int16_t>(attribute % 16),
             static_cast<std::int16_t>(attribute / 16), 0, shadow, 0, "");
}

void PrintAt(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column) {
  PrintIn(tk, tk.WindowColour, text, row, column);
}

void PrintAtHighlight(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column) {
  PrintIn(tk, tk.HighlightColour, text, row, column);
}

void StatusMessage(Toolkit& tk, const std::string& text, std::int16_t blink) {
  const std::int16_t attribute = blink == 1 ? Blinking(tk.TitleColour) : tk.TitleColour;
  // Padding to the full row also wipes what a longer earlier message left there.
  VideoWrite(tk, Padded(text, 80), 24, 1, attribute);
}

void TitleBar(Toolkit& tk, const std::string& title) {
  const std::string dateText = DateLineText(tk);
  // The cursor stays at the top left corner afterwards; a caller that writes at the cursor must
  // place it again.
  SetCursor(tk, 1, 1);
  const std::string blanks(80, ' ');
  VideoWrite(tk, blanks, 1, 1, tk.TitleColour);
  VideoWrite(tk, blanks, 24, 1, tk.TitleColour);
  const std::string pattern(80, tk.BackgroundChar);
  for (std::int16_t row = 2; row <= 23; ++row) VideoWrite(tk, pattern, row, 1, tk.TitleColour);
  VideoWrite(tk, title, 1, 1, tk.TitleColour);
  // Written after the title, so a long title loses its end and not the date. An 18-character date
  // starts in column 63 and ends in column 80.
  VideoWrite(tk, dateText, 1, static_cast<std::int16_t>(81 - dateText.size()), tk.TitleColour);
}

void MessageBox(Toolkit& tk, const std::string& message, std::int16_t mode) {
  ArmClock(tk);
  // Only rows 1 to 24 and columns 1 to 79 are restored: a longer text would
  // leave part of its frame behind.
  const std::string text = message.substr(0, 76);
  const auto length = static_cast<std::int16_t>(text.size());
  // Half of the length, a half going to the even neighbour.
  std::int16_t half = static_cast<std::int16_t>(length / 2);
  // Length 5 halves to 2.5 and gives 2; length 7 halves to 3.5 and gives 4, so its text runs from
  // column 37 to 43.
  if (length % 2 == 1 && half % 2 == 1) ++half;
  const auto left = static_cast<std::int16_t>(41 - half);
  const auto right = static_cast<std::int16_t>(left + length - 1);

  // Must come before DrawWindow, or the box itself would be saved. The longest text, 76, fills
  // columns 3 to 78 and its frame 2 to 79, just inside the saved area.
  const RectBuffer saved = SaveRect(tk, 1, 1, 24, 79);
  // No shadow, as it would reach past the saved columns. A message under 9 characters makes a
  // frame too narrow for the title, which is then left out.
  DrawWindow(tk, 12, left, 12, right, 2, static_cast<std::int16_t>(tk.AlertColour % 16),
             static_cast<std::int16_t>(tk.AlertColour / 16), 0, 0, 0, "Error!");
  ErrorTone(tk);
  // Comes after DrawWindow, which fills the interior with blanks.
  VideoWrite(tk, text, 12, left, tk.AlertColour);
  // The cursor waits on the message while it shows, for a screen reader to
  // follow, and goes back with the screen.
  const std::int16_t cursorRow = CursorRow(tk), cursorColumn = CursorColumn(tk);
  SetCursor(tk, 12, left);

  // Dropping comes before the wait, so that keys typed before the box appeared do not dismiss it
  // unseen.
  if (mode == 1) {
    DiscardWaitingKeys(tk);
    while (ReadKey(tk).empty()) EventPoll(tk);
  } else {
    Clock& clock = *tk.platform.clock;
    // The end is fixed once on the monotonic clock, so neither early returns from a poll nor a
    // change of the time of day alter the second.
    const std::int64_t end = clock.MonotonicMillis() + 1000;
    while (clock.MonotonicMillis() < end) {
      WakeBy(tk, end);
      EventPoll(tk);
    }
    DiscardWaitingKeys(tk);
  }
  RestoreRect(tk, saved, 1, 1, 24, 79);
  // Only the cursor's place is put back. DrawWindow has hidden it, so a caller that needs it
  // visible must show it again.
  SetCursor(tk, cursorRow, cursorColumn);
}

void ErrorTone(Toolkit& tk) { tk.platform.speaker->Tone(894, 55); }

void Beep(Toolkit& tk) { tk.platform.speaker->Bell(); }

std::string DateLineText(Toolkit& tk) {
  // The day has no leading zero, so the text's length varies and TitleBar works out its column
  // from the size.
  const DateNumbers today = ParseDate(tk.platform.clock->DateText());
  return DayName(today.month, today.day, today.year).substr(0, 3) + " " + std::to_string(today.day) + " " +
         MonthName(today.month).substr(0, 3) + "  " + TimeOfDay(tk);
}

}  // namespace qw
