// The arrow-key pick list.
#include "lists/pick_list.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include "platform/keys.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

constexpr std::int16_t kCtrlC = 3, kCtrlE = 5, kCtrlR = 18, kCtrlX = 24;
constexpr std::int16_t kRubout = 127;
// Del and F5 add these to the item number in extended mode.
constexpr int kDelOffset = 1000, kF5Offset = 2000;
// The largest item number whose F5 result still fits the 16-bit choice.
constexpr int kMostItems = std::numeric_limits<std::int16_t>::max() - kF5Offset;

// The items counted: the array's upper bound less its trailing empty
// elements, but at least one when there is any element past element 0.
int CountItems(const std::vector<std::string>& items) {
  int n = items.empty() ? 0 : static_cast<int>(std::min<std::size_t>(items.size() - 1, kMostItems));
  while (n > 1 && items[static_cast<std::size_t>(n)].empty()) --n;
  return n;
}

class PickState {
 public:
  PickState(Toolkit& tk, const std::vector<std::string>& items, int n, int top, int left, int bottom,
            int right, std::int16_t body, std::int16_t highlight)
      : tk_(tk), items_(items), n_(n), top_(top), left_(left), bottom_(bottom), right_(right),
        rows_(bottom - top + 1), width_(right - left - 1), body_(body), highlight_(highlight),
        cursor_(n > 0 ? 1 : 0) {}

  // The item under the bar, 0 for an empty list.
  int Chosen() const { return cursor_ + first_ - 1; }

  // The bar to item k (1 to n): on the page shown when it is there, else
  // with k on the first row, or on the last page when k lies in it.
  void Show(int k) {
    if (n_ == 0) return;
    k = std::clamp(k, 1, n_);
    if (k < first_ || k > first_ + rows_ - 1) first_ = k <= rows_ ? 1 : std::min(k, std::max(n_ - rows_ + 1, 1));
    cursor_ = k - first_ + 1;
    KeepOnItems();
  }

  // The bar to the first item that begins with `typed`, in either case;
  // false, and no move, when none does.
  bool Seek(const std::string& typed) {
    for (int k = 1; k <= n_; ++k) {
      const std::string& item = items_[static_cast<std::size_t>(k)];
      if (item.size() < typed.size()) continue;
      if (std::equal(typed.begin(), typed.end(), item.begin(), [](char a, char b) { return Upper(a) == Upper(b); })) {
        Show(k);
        Redraw();
        return true;
      }
    }
    return false;
  }

  // Applies a movement key; false for a key that is not one.
  bool Move(std::int16_t ascii, std::int16_t scan) {
    const bool extended = ascii == 0;
    if ((extended && scan == kScanUp) || ascii == kCtrlE) {
      if (cursor_ < 2 && first_ < 2) return true;
      if (cursor_ > 1) {
        --cursor_;
      } else {
        --first_;
      }
    } else if ((extended && scan == kScanDown) || ascii == kCtrlX) {
      if (cursor_ < rows_ && cursor_ + first_ - 1 < n_) {
        ++cursor_;
      } else if (first_ + rows_ - 1 < n_) {
        ++first_;
      } else {
        return true;
      }
    } else if ((extended && scan == kScanPgUp) || ascii == kCtrlR) {
      if (first_ > rows_) {
        first_ -= rows_;
      } else {
        if (first_ == 1) cursor_ = n_ > 0 ? 1 : 0;
        if (first_ > 1) first_ = 1;
      }
    } else if ((extended && scan == kScanPgDn) || ascii == kCtrlC) {
      if (first_ + rows_ < n_) {
        first_ += rows_;
      } else {
        first_ = std::max(n_ - rows_ + 1, 1);
      }
      if (first_ > n_) first_ = n_;
      if (cursor_ + first_ - 1 >= n_) cursor_ = n_ - first_ + 1;
      if (first_ == 1) cursor_ = rows_;
    } else if (extended && scan == kScanHome) {
      first_ = 1;
      cursor_ = n_ > 0 ? 1 : 0;
    } else if (extended && scan == kScanEnd) {
      first_ = std::max(n_ - rows_ + 1, 1);
      cursor_ = rows_;
    } else {
      return false;
    }
    KeepOnItems();
    Redraw();
    return true;
  }

  // Composes the list in the page buffer and copies its interior to the
  // screen in one block.
  void Redraw() {
    ClearPage(*page_, body_);
    for (int i = 1; i <= rows_; ++i) {
      const int k = i + first_ - 1;
      if (k > n_ || width_ <= 0) continue;
      std::string line = items_[static_cast<std::size_t>(k)];
      line.resize(static_cast<std::size_t>(width_), ' ');
      PageWrite(*page_, line, static_cast<std::int16_t>(top_ + i - 1),
                static_cast<std::int16_t>(left_ + 1), i == cursor_ ? highlight_ : body_);
    }
    RestoreRect(tk_, CopyPageToBuffer(*page_, S(top_), S(left_), S(bottom_), S(right_)), S(top_), S(left_),
                S(bottom_), S(right_));
    // The hidden cursor waits at the bar, for a screen reader to follow and
    // where a terminal that cannot hide it shows it.
    SetCursor(tk_, S(top_ + std::max(cursor_, 1) - 1), S(left_ + 1));
  }

 private:
  static std::int16_t S(int value) { return static_cast<std::int16_t>(value); }
  static char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

  // The movement rules leave the bar below the last item when the window
  // has more rows than there are items (End, PgDn), and PgDn on an empty
  // list makes the first row show element 0. Kept within the items, so the
  // bar always stands on an item and Enter never returns one that is not.
  void KeepOnItems() {
    first_ = std::clamp(first_, 1, std::max(n_, 1));
    if (n_ == 0) {
      cursor_ = 0;
    } else {
      cursor_ = std::clamp(cursor_, 1, std::max(1, std::min(rows_, n_ - first_ + 1)));
    }
  }

  Toolkit& tk_;
  const std::vector<std::string>& items_;
  const int n_;
  const int top_, left_, bottom_, right_;
  const int rows_, width_;
  const std::int16_t body_, highlight_;
  int first_ = 1;
  int cursor_;
  std::unique_ptr<PageBuffer> page_ = std::make_unique<PageBuffer>();
};

}  // namespace

std::int16_t PickList(Toolkit& tk, const std::vector<std::string>& items, std::int16_t top, std::int16_t left,
                      std::int16_t bottom, std::int16_t right, std::int16_t mode, const std::string& title,
                      const PickOptions& options) {
  ArmClock(tk);
  StatusMessage(tk, options.typeAhead ? kTypeAheadStatus : "USE ARROW KEYS TO SELECT", 0);
  const bool extended = mode == ExtendedPick;
  const std::int16_t body = extended ? tk.WindowColour : tk.ListColour;
  const std::int16_t highlight = extended ? tk.FieldColour : tk.WindowColour;
  if (extended) mode = 0;
  const int n = CountItems(items);

  // The frame, one cell outside the interior, stays on the screen, so that
  // everything drawn lies in the saved rectangle.
  const int t = std::clamp<int>(top, 2, kRows - 1);
  const int b = std::clamp<int>(bottom, t, kRows - 1);
  const int l = std::clamp<int>(left, 2, kColumns - 1);
  const int r = std::clamp<int>(right, l, kColumns - 1);
  auto s = [](int value) { return static_cast<std::int16_t>(value); };

  const RectBuffer saved = SaveRect(tk, s(t - 1), s(l - 1), s(b + 1), s(r + 1));
  const std::int16_t cursorRow = CursorRow(tk), cursorColumn = CursorColumn(tk);
  const auto fg = static_cast<std::int16_t>((body & 0x0F) + ((body & 0x80) ? 16 : 0));
  const auto bg = static_cast<std::int16_t>((body >> 4) & 0x07);
  DrawWindow(tk, s(t), s(l), s(b), s(r), mode, fg, bg, 0, 0,
             static_cast<std::int16_t>(highlight % 16), title);

  PickState list(tk, items, n, t, l, b, r, body, highlight);
  if (options.start > 1 && options.start <= n) list.Show(options.start);
  list.Redraw();
  std::string typed;  // since the last move, for typeAhead
  int result = 0;
  for (;;) {
    const auto [ascii, scan] = PollInput(tk);
    if (ascii == 0 && scan == 0) {
      EventPoll(tk);
      continue;
    }
    if (ascii == kEnter) {
      result = list.Chosen();
      break;
    }
    if (ascii == kEsc) break;
    if (extended && ascii == 0 && scan == kScanDel) {
      result = list.Chosen() + kDelOffset;
      break;
    }
    if (extended && ascii == 0 && scan == kScanF5) {
      result = list.Chosen() + kF5Offset;
      break;
    }
    if (options.typeAhead && (ascii == kBackspace || ascii == kRubout)) {
      if (typed.empty()) {
        Beep(tk);
      } else {
        typed.pop_back();
        if (!typed.empty()) list.Seek(typed);
      }
      continue;
    }
    if (options.typeAhead && static_cast<unsigned char>(ascii) >= ' ' && ascii < 256) {
      const char c = static_cast<char>(ascii);
      if (list.Seek(typed + c)) {
        typed += c;
      } else if (list.Seek(std::string(1, c))) {
        typed = std::string(1, c);
      } else {
        Beep(tk);
      }
      continue;
    }
    if (list.Move(ascii, scan)) typed.clear();  // other keys mean nothing here
  }
  RestoreRect(tk, saved, s(t - 1), s(l - 1), s(b + 1), s(r + 1));
  SetCursor(tk, cursorRow, cursorColumn);
  return static_cast<std::int16_t>(result);
}

}  // namespace qw
