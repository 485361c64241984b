// The arrow-key pick list: lines of text in a framed window, a highlight bar
// moved with the cursor keys, the chosen line's number returned. The window
// is drawn over whatever the screen shows and the screen under it is put
// back exactly when the list closes.
//
// Thread rules: one thread. The key wait is a poll point, so the clock line
// and armed hot keys run nested inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/toolkit.h"

namespace qw {

// The mode of PickList that draws the list in the window colours with a
// frame of blanks and also closes on Del and F5.
inline constexpr std::int16_t ExtendedPick = 99;

// How a list opens, and whether typing moves its bar. A list without them
// opens on its first item and letters mean nothing there.
struct PickOptions {
  // The item under the bar when the list opens (outside 1 to n: the first),
  // on the page that holds it.
  int start = 1;
  // A character typed moves the bar to the first item that begins with the
  // characters typed since the last move, in either case; one that no item
  // continues starts them again from itself, and one that begins no item is
  // refused with a beep. Backspace takes the last one back. The status line
  // then says so.
  bool typeAhead = false;
};

// Shows items[1..n] (element 0 is not used; trailing empty elements are not
// counted, but at least one element is when the array reaches past element
// 0) in the window whose interior is (top, left)-(bottom, right): one item
// per row from column left + 1, cut or padded to right - left - 1
// characters. The caller makes the window no taller than the item count (the
// bar never stands below the last item all the same). A window whose frame
// would leave the screen is cut to fit it; an empty interior becomes one
// cell.
//
// Returns the choice: Enter gives the item under the bar, Esc 0 (Enter on
// an empty list too); in extended mode Del gives the item + 1000 and F5 the
// item + 2000. mode: the border style for DrawWindow; ExtendedPick draws a
// frame of blanks. title: handed to DrawWindow. options: where the bar
// starts and whether typing moves it.
//
// While the list is open the cursor stands at the start of the bar's line;
// it goes back to where it was when the list closes. The status line is
// left showing "USE ARROW KEYS TO SELECT" (with typing, kTypeAheadStatus),
// the cursor hidden and the clock timer armed.
std::int16_t PickList(Toolkit& tk, const std::vector<std::string>& items, std::int16_t top, std::int16_t left,
                      std::int16_t bottom, std::int16_t right, std::int16_t mode, const std::string& title,
                      const PickOptions& options = {});

inline const std::string kTypeAheadStatus = "USE ARROW KEYS OR TYPE THE FIRST LETTERS TO SELECT";

}  // namespace qw
