// The pick list: movement tables over item counts and window heights, the
// counting of the items, the two colour modes and the keys of the extended
// one, lines cut and padded to the window, and the exact restore of the
// screen.
#include "lists/pick_list.h"

#include <map>

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "screen_text.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

// F9 is the test's probe: its handler records what the list shows.
const std::string& kProbe = kF9;

// Element 0 is an empty filler, so that an item's index is the number PickList returns for it.
// Numbered(3) gives {"", "1", "2", "3"}, and Numbered(0) leaves the filler alone, which is the
// empty list.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> items{""};
  for (int i = 1; i <= n; ++i) items.push_back(std::to_string(i));
  return items;
}

// Watches the list from inside its own key loop: PickList does not return until a closing key, so
// F9 keys mixed into the script trigger a handler that reads the screen while the list is open.
// Tests that need the raw cells put their own handler in place of this one.
class PickListTest : public ToolkitTest {
 protected:
  PickListTest() {
    // Without this F9 would reach the list as an ordinary key and no view would be recorded.
    ArmHotKeys(tk);
    SetEventHandler(tk, Event::kF9HotKey, [this] {
      // The view is stored before the cursor is checked, so views.size() in the cursor's message
      // is the one-based number of the view it belongs to.
      views.push_back(View());
      if (const std::string place = CursorOffTheBar(); !place.empty()) cursorOffBar.push_back(place);
    });
  }

  // Where the cursor stands when it is not at the start of the bar's line
  // (the first line of an empty list); "" when it is there.
  std::string CursorOffTheBar() const {
    // With no highlighted row the bar stays at top, which is where the cursor belongs in an empty
    // list.
    int bar = top;
    for (int r = top; r <= bottom; ++r) {
      // The bar is recognised by its colour at left + 1, because the margin column at left keeps
      // the body colour even on the bar's row.
      if (CellAttr(tk, static_cast<std::int16_t>(r), static_cast<std::int16_t>(left + 1)) == highlight) bar = r;
    }
    if (CursorRow(tk) == bar && CursorColumn(tk) == left + 1) return "";
    return "view " + std::to_string(views.size()) + ": the cursor at row " + std::to_string(CursorRow(tk)) +
           " column " + std::to_string(CursorColumn(tk)) + ", the bar on row " + std::to_string(bar);
  }

  // The window's rows, blank ones as ".", the highlighted one in brackets.
  std::string View() const {
    std::string view;
    for (int r = top; r <= bottom; ++r) {
      std::string line = Text(r, left + 1, right - 1);
      // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // line is erased and then shown as ".".
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) line = ".";
      if (CellAttr(tk, static_cast<std::int16_t>(r), static_cast<std::int16_t>(left + 1)) == highlight) {
        line = "[" + line + "]";
      }
      view += (r > top ? " " : "") + line;
    }
    return view;
  }

  // Runs the list over `rows` rows with a probe before the first key and
  // after every key but the last.
  std::int16_t Pick(std::vector<std::string> items, int rows, const std::vector<std::string>& script,
                    std::int16_t mode = 1, std::string title = "", const PickOptions& options = {}) {
    // The bottom row is inclusive: 4 rows from top 5 end at row 8.
    bottom = static_cast<std::int16_t>(top + rows - 1);
    // View and CursorOffTheBar look for this colour, so it has to match the mode before the first
    // probe is served.
    highlight = mode == ExtendedPick ? tk.FieldColour : tk.WindowColour;
    views.clear();
    cursorOffBar.clear();
    keys.TypeAfter(10, kProbe);
    for (std::size_t i = 0; i < script.size(); ++i) {
      keys.TypeAfter(10, script[i]);
      // The last key closes the list, so a probe after it would stay in the queue. A script of n
      // keys therefore gives n views: {kDown, kEnterKey} gives one before Down and one after it.
      if (i + 1 < script.size()) keys.TypeAfter(10, kProbe);
    }
    const std::int16_t choice = PickList(tk, items, top, left, bottom, right, mode, title, options);
    EXPECT_TRUE(keys.Empty()) << "keys left over";
    // Dropped after the check above has reported them, so that a failing case does not feed its
    // keys to the next one.
    DropLeftOverKeys(tk, keys, clock);
    return choice;
  }

  // Left and right are the margin columns, so the text runs from column 21 to 26. Pick works out
  // bottom again from its row count.
  std::int16_t top = 5, left = 20, bottom = 5, right = 27;  // lines 6 wide
  std::int16_t highlight = 0;
  std::vector<std::string> views;
  std::vector<std::string> cursorOffBar;  // the probes that found the cursor elsewhere
};

// One row of the movement table. The views hold as many entries as the script has keys, and a
// choice of 0 means that no item was picked.
struct MoveCase {
  const char* name;
  int items, rows;
  std::vector<std::string> script;
  std::vector<std::string> views;  // before the first key and after each key but the last
  std::int16_t choice;
};

// A control letter's code is its place in the alphabet: E is 5, X is 24 (0x18), R is 18 (0x12) and
// C is 3.
const std::map<std::string, std::string> kCtrlLetters = {
    {kUp, "\x05"}, {kDown, "\x18"}, {kPgUp, "\x12"}, {kPgDn, "\x03"}};

// In the case of ten items in four rows, the bar goes from item 2 to 6 and then 10 on a half-empty
// page. The third PgDn has no further page, so it fills the window with items 7 to 10 and keeps
// the bar on its second row, item 8.
TEST_F(PickListTest, MovementKeys) {
  const MoveCase cases[] = {
      {"Down stops at the last item, Up at the first", 3, 3,
       {kDown, kDown, kDown, kUp, kUp, kUp, kEnterKey},
       {"[1] 2 3", "1 [2] 3", "1 2 [3]", "1 2 [3]", "1 [2] 3", "[1] 2 3", "[1] 2 3"}, 1},
      {"ten items in four rows, PgDn three times", 10, 4, {kDown, kPgDn, kPgDn, kPgDn, kEnterKey},
       {"[1] 2 3 4", "1 [2] 3 4", "5 [6] 7 8", "9 [10] . .", "7 [8] 9 10"}, 8},
      {"PgDn with the last page full", 8, 4, {kPgDn, kPgDn, kEnterKey},
       {"[1] 2 3 4", "[5] 6 7 8", "[5] 6 7 8"}, 5},
      {"PgDn on a list as tall as the window", 4, 4, {kPgDn, kEnterKey},
       {"[1] 2 3 4", "1 2 3 [4]"}, 4},
      {"PgUp on the first page moves the bar to row 1", 10, 4, {kDown, kDown, kPgUp, kEnterKey},
       {"[1] 2 3 4", "1 [2] 3 4", "1 2 [3] 4", "[1] 2 3 4"}, 1},
      {"PgUp less than a page from the top keeps the row", 5, 4,
       {kDown, kDown, kDown, kDown, kPgUp, kEnterKey},
       {"[1] 2 3 4", "1 [2] 3 4", "1 2 [3] 4", "1 2 3 [4]", "2 3 4 [5]", "1 2 3 [4]"}, 4},
      {"PgUp a page at a time", 10, 4, {kPgDn, kPgDn, kPgUp, kPgUp, kEnterKey},
       {"[1] 2 3 4", "[5] 6 7 8", "[9] 10 . .", "[5] 6 7 8", "[1] 2 3 4"}, 1},
      {"Down and Up scroll one line at the edges", 5, 3,
       {kDown, kDown, kDown, kDown, kDown, kUp, kUp, kUp, kEnterKey},
       {"[1] 2 3", "1 [2] 3", "1 2 [3]", "2 3 [4]", "3 4 [5]", "3 4 [5]", "3 [4] 5", "[3] 4 5",
        "[2] 3 4"},
       2},
      {"End and Home", 20, 16, {kEnd, kHome, kEnterKey},
       {"[1] 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 [20]",
        "[1] 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
       1},
      {"End then Enter", 20, 16, {kEnd, kEnterKey},
       {"[1] 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 [20]"},
       20},
      {"a window taller than the list: End keeps the bar on the last item", 3, 5, {kEnd, kEnterKey},
       {"[1] 2 3 . .", "1 2 [3] . ."}, 3},
      {"a window taller than the list: PgDn too", 3, 5, {kPgDn, kEnterKey},
       {"[1] 2 3 . .", "1 2 [3] . ."}, 3},
      {"an empty list: no bar, Enter gives 0", 0, 2, {kEnd, kPgDn, kDown, kUp, kPgUp, kHome, kEnterKey},
       {". .", ". .", ". .", ". .", ". .", ". .", ". ."}, 0},
      {"other keys mean nothing", 3, 3,
       {"x", "A", "\t", "\x08", ExtendedKey(kScanLeft), ExtendedKey(kScanIns), kDel, kF5, kDown, kEnterKey},
       {"[1] 2 3", "[1] 2 3", "[1] 2 3", "[1] 2 3", "[1] 2 3", "[1] 2 3", "[1] 2 3", "[1] 2 3",
        "[1] 2 3", "1 [2] 3"},
       2},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | keys: " + ScriptText(c.script));
    EXPECT_EQ(Pick(Numbered(c.items), c.rows, c.script), c.choice);
    // Compared before the second run below, since Pick clears the views when it starts.
    EXPECT_EQ(views, c.views);
    // The hidden cursor follows the bar, for a screen reader.
    EXPECT_EQ(cursorOffBar, std::vector<std::string>{});

    // Ctrl-E, Ctrl-X, Ctrl-R and Ctrl-C are Up, Down, PgUp and PgDn.
    std::vector<std::string> ctrl;
    // Stays false for a script without Up, Down, PgUp or PgDn, such as End then Enter. Its
    // translation would be the same script, so the second run is skipped.
    bool mapped = false;
    for (const std::string& key : c.script) {
      const auto it = kCtrlLetters.find(key);
      mapped = mapped || it != kCtrlLetters.end();
      ctrl.push_back(it == kCtrlLetters.end() ? key : it->second);
    }
    if (!mapped) continue;
    SCOPED_TRACE("with Ctrl letters: " + ScriptText(ctrl));
    EXPECT_EQ(Pick(Numbered(c.items), c.rows, ctrl), c.choice);
    EXPECT_EQ(views, c.views);
  }
}

// A list may open on any item, on the page that holds it, and may let the
// user type the first letters of an item to move the bar to it.
TEST_F(PickListTest, OpensOnTheGivenItemAndFollowsTypedLetters) {
  // The names are in order regardless of case, and several share their first letters: "b" finds
  // beta (2) before Bravo (3), and "c" finds Carol (4) before Cbx (5).
  const std::vector<std::string> names{"", "Alpha", "beta", "Bravo", "Carol", "Cbx", "delta", "Echo"};
  // The start and the typed letters share one table because both have to bring the wanted item's
  // page into view. Starting on item 7 of 7 in three rows shows items 5 to 7, while item 4 opens
  // at the top of its page.
  const struct {
    const char* name;
    int start;
    std::vector<std::string> script;
    std::vector<std::string> views;  // before the first key and after each key but the last
    std::int16_t choice;
    int bells;
  } cases[] = {
      {"opens on an item of the first page", 2, {kEnterKey}, {"Alpha [beta] Bravo"}, 2, 0},
      {"opens on an item past it, at the top", 4, {kEnterKey}, {"[Carol] Cbx delta"}, 4, 0},
      {"opens on an item of the last page", 7, {kUp, kEnterKey}, {"Cbx delta [Echo]", "Cbx [delta] Echo"}, 6, 0},
      {"a start outside the items is the first", 12, {kEnterKey}, {"[Alpha] beta Bravo"}, 1, 0},
      {"letters in either case, the first match", 1, {"B", "r", kEnterKey},
       {"[Alpha] beta Bravo", "Alpha [beta] Bravo", "Alpha beta [Bravo]"}, 3, 0},
      {"a letter no match continues starts afresh", 1, {"b", "e", "c", kEnterKey},
       {"[Alpha] beta Bravo", "Alpha [beta] Bravo", "Alpha [beta] Bravo", "[Carol] Cbx delta"}, 4, 0},
      {"a letter that begins nothing beeps and stays", 1, {"d", "z", kEnterKey},
       {"[Alpha] beta Bravo", "Cbx [delta] Echo", "Cbx [delta] Echo"}, 6, 1},
      {"Backspace takes the last letter back", 1, {"c", "b", "\x08", kEnterKey},
       {"[Alpha] beta Bravo", "[Carol] Cbx delta", "Carol [Cbx] delta", "[Carol] Cbx delta"}, 4, 0},
      {"a move forgets the letters typed", 1, {"b", kDown, "e", kEnterKey},
       {"[Alpha] beta Bravo", "Alpha [beta] Bravo", "Alpha beta [Bravo]", "Cbx delta [Echo]"}, 7, 0},
  };
  // Typed letters add up to a prefix. After "b" and "e", a "c" makes "bec", which matches nothing,
  // so the search starts again with "c" and finds Carol. After "d", neither "dz" nor "z" matches,
  // so the bell sounds once and the bar stays on delta.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | keys: " + ScriptText(c.script));
    // The speaker belongs to the fixture and counts on from case to case, so each case starts from
    // zero.
    speaker.bells = 0;
    EXPECT_EQ(Pick(names, 3, c.script, 1, "", PickOptions{c.start, true}), c.choice);
    EXPECT_EQ(views, c.views);
    EXPECT_EQ(cursorOffBar, std::vector<std::string>{});
    EXPECT_EQ(speaker.bells, c.bells);
    EXPECT_EQ(RowText(24).substr(0, kTypeAheadStatus.size()), kTypeAheadStatus);
  }
  // Without the option letters mean nothing, as always.
  EXPECT_EQ(Pick(names, 3, {"c", kEnterKey}, 1, "", PickOptions{3, false}), 3);
  // The start item is honoured with the letters switched off, and "c" leaves the bar on Bravo
  // instead of moving it to Carol.
  EXPECT_EQ(views, (std::vector<std::string>{"Alpha beta [Bravo]", "Alpha beta [Bravo]"}));
}

// Empty items are taken off the end of the count, but the first item stays even when it is empty
// too. That one shows as "[.]", a bar on a blank line, while a list without items shows "." and
// has no bar.
TEST_F(PickListTest, TrailingEmptyItemsAreNotCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int rows;
    std::string view;
    std::int16_t choice;
  };
  const Case cases[] = {
      {"two empty ones at the end", {"", "a", "b", "", ""}, 2, "a [b]", 2},
      {"an empty one inside counts", {"", "a", "", "c", ""}, 2, ". [c]", 3},
      {"all empty still counts one", {"", "", "", ""}, 1, "[.]", 1},
      {"element 0 only", {""}, 1, ".", 0},
      {"no elements at all", {}, 1, ".", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // End puts the bar on the last counted item, so the choice is the count itself: {"", "a", "",
    // "c", ""} gives 3.
    EXPECT_EQ(Pick(c.items, c.rows, {kEnd, kEnterKey}), c.choice);
    // Stops the test here on a wrong count, because the next line reads views[1].
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1], c.view);
  }
}

// In the extended mode the closing key is added to the item's number: on item 3 Enter gives 3, Del
// 1003 and F5 2003. In mode 1 Del and F5 are ignored and the list stays open until Enter. Esc
// gives 0 in both.
TEST_F(PickListTest, ClosingKeysOfTheTwoModes) {
  struct Case {
    std::int16_t mode;
    std::vector<std::string> script;
    std::int16_t choice;
  };
  const Case cases[] = {
      {ExtendedPick, {kDown, kDown, kEnterKey}, 3}, {ExtendedPick, {kDown, kDown, kDel}, 1003},
      {ExtendedPick, {kDown, kDown, kF5}, 2003},     {ExtendedPick, {kDown, kEscKey}, 0},
      {1, {kDown, kDown, kDel, kF5, kEnterKey}, 3}, {1, {kDown, kEscKey}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " keys: " + ScriptText(c.script));
    EXPECT_EQ(Pick(Numbered(5), 5, c.script, c.mode), c.choice);
  }
}

TEST_F(PickListTest, ColoursFrameAndTitle) {
  struct Case {
    const char* name;
    std::int16_t mode;
    // An attribute holds the background in its high four bits and the foreground in the low four.
    // The title takes the body's background and the bar's foreground: body 0x1F with bar 0x60
    // gives 0x10, and body 0x5F with bar 0x1F gives 0x5F again.
    std::int16_t body, bar, titleText;
    unsigned char corner;
  };
  const Case cases[] = {
      {"normal", 1, 0x5F, 0x1F, 0x5F, 218},
      {"normal, no frame", 0, 0x5F, 0x1F, 0x5F, ' '},
      {"extended", ExtendedPick, 0x1F, 0x60, 0x10, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame open;
    // Pick probes before and after Down, and each probe overwrites the snapshot, so the one
    // examined has the bar on item 2.
    SetEventHandler(tk, Event::kF9HotKey, [&] { open = Snapshot(); });
    Pick(Numbered(3), 3, {kDown, kEnterKey}, c.mode, "List");
    // The cells lie row by row, 80 to a row, with the character in the low byte and the attribute
    // in the high one. Rows and columns count from 1, so row 4, column 19 is cell 258.
    auto cell = [&](int r, int col) { return open.cells[(r - 1) * 80 + (col - 1)]; };
    auto ch = [&](int r, int col) { return static_cast<unsigned char>(cell(r, col) & 0xFF); };
    auto attr = [&](int r, int col) { return static_cast<std::int16_t>(cell(r, col) >> 8); };
    // The frame lies one cell outside the window on each side, so its corner is at row 4, column
    // 19.
    EXPECT_EQ(ch(top - 1, left - 1), c.corner);
    EXPECT_EQ(attr(top - 1, left - 1), c.body);
    EXPECT_EQ(ch(top - 1, left), '[');
    EXPECT_EQ(ch(top - 1, left + 1), 'L');
    EXPECT_EQ(attr(top - 1, left + 1), c.titleText) << "the title in the bar's foreground";
    EXPECT_EQ(attr(top - 1, left), c.body);
    // Row 1 holds item 1 in the body colour, row 2 the bar on item 2, from
    // the margin column left to the margin column right.
    for (int col = left; col <= right; ++col) {
      const bool margin = col == left || col == right;
      EXPECT_EQ(attr(top, col), c.body) << col;
      EXPECT_EQ(attr(top + 1, col), margin ? c.body : c.bar) << col;
      if (margin) {
        EXPECT_EQ(ch(top + 1, col), ' ') << col;
      }
    }
  }
}

// The window holds six characters a line: the ten letters lose their last four, and "X" gets five
// blanks. The compared columns take in the frame and both margins, so text running over its limits
// would show.
TEST_F(PickListTest, LongItemsAreCutAndShortOnesPadded) {
  Frame open;
  SetEventHandler(tk, Event::kF9HotKey, [&] { open = Snapshot(); });
  Pick({"", "ABCDEFGHIJ", "X"}, 2, {kEnterKey});
  EXPECT_EQ(Glyphs(open, top, left - 1, right + 1), "│ ABCDEF │");
  EXPECT_EQ(Glyphs(open, top + 1, left - 1, right + 1), "│ X      │");
  for (int col = left + 1; col <= right - 1; ++col) {
    EXPECT_EQ(Attr(open, top, col), tk.WindowColour) << "the bar spans the width";
  }
}

// Esc puts back every cell the list covered; only the status line keeps its
// message.
TEST_F(PickListTest, EscRestoresTheScreenExactly) {
  struct Case {
    const char* name;
    std::int16_t top, left, bottom, right;
    int items;
  };
  const Case cases[] = {
      {"in the middle", 5, 20, 8, 27, 10},
      {"frame on the screen's edges", 2, 2, 24, 79, 30},
      {"reaching past the screen: cut to fit", 1, 1, 30, 90, 40},
      {"inside out", 12, 40, 8, 30, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbouring cells get different letters, and the attribute changes every seven cells, so a
    // block put back one column off does not pass. Cell 100 holds 'w' with attribute 14.
    for (int cell = 0; cell < kCells; ++cell) {
      tk.screen.frame.cells[cell] =
          static_cast<std::uint16_t>(('a' + cell % 26) | (((cell / 7) % 256) << 8));
    }
    SetCursor(tk, 17, 33);
    const Frame before = Snapshot();
    top = c.top;
    left = c.left;
    right = c.right;
    // The list is paged and moved before Esc, so the restore has to undo later redraws as well as
    // the first drawing.
    TypeScript(keys, 10, {kPgDn, kDown, kEscKey});
    std::vector<std::string> items = Numbered(c.items);
    const std::int16_t choice = PickList(tk, items, c.top, c.left, c.bottom, c.right, 2, "Title");
    EXPECT_EQ(choice, 0);
    const Frame after = Snapshot();
    EXPECT_EQ(after.cursor, before.cursor) << "the cursor goes back where it was";
    for (int cell = 0; cell < kCells; ++cell) {
      // Row 24 is the status line, which keeps the list's message and is checked on its own below.
      if (cell / 80 + 1 == 24) continue;
      ASSERT_EQ(after.cells[cell], before.cells[cell]) << "row " << cell / 80 + 1 << " column " << cell % 80 + 1;
    }
    // The message is 24 characters long, and 56 blanks fill the row of 80.
    EXPECT_EQ(RowText(24), "USE ARROW KEYS TO SELECT" + std::string(56, ' '));
    EXPECT_EQ(RowAttrs(24), std::string(80, static_cast<char>(tk.TitleColour)));
  }
}

TEST_F(PickListTest, WindowReachingPastTheScreenStaysOnIt) {
  top = 1;
  left = 1;
  right = 90;
  Frame open;
  SetEventHandler(tk, Event::kF9HotKey, [&] { open = Snapshot(); });
  std::vector<std::string> items = Numbered(40);
    // The probe comes before End, so the snapshot shows the first page, while the choice shows
    // where End went.
    TypeScript(keys, 10, {kProbe, kEnd, kEnterKey});
  const std::int16_t choice = PickList(tk, items, 1, 1, 30, 90, 1, "");
  // Cut to the interior (2, 2)-(24, 79): 23 rows, End shows items 18 to 40.
  EXPECT_EQ(choice, 40);
  // The four corners of the 80 by 25 screen: cell 0, cell 79, and the first and last cells of row
  // 25, where the frame ends up once the window is cut.
  EXPECT_EQ(open.cells[0] & 0xFF, 218);
  EXPECT_EQ(open.cells[79] & 0xFF, 191);
  EXPECT_EQ(open.cells[24 * 80] & 0xFF, 192);
  EXPECT_EQ(open.cells[24 * 80 + 79] & 0xFF, 217);
  // Row 2, column 3 is the first text cell after the frame and the margin, and holds item 1.
  EXPECT_EQ(open.cells[80 + 2] & 0xFF, '1');
}

TEST_F(PickListTest, ClockTicksWhileTheListWaits) {
  int ticks = 0;
  SetEventHandler(tk, Event::kClockTimer, [&] { ++ticks; });
  // The late Enter keeps the list waiting long enough for the clock timer to fire more than once
  // before a key arrives.
  keys.TypeAfter(7'000, kEnterKey);
  std::vector<std::string> items = Numbered(2);
  const std::int16_t choice = PickList(tk, items, 5, 20, 6, 27, 1, "");
  EXPECT_EQ(choice, 1);
  EXPECT_GE(ticks, 2);
}

TEST_F(PickListTest, DoesNotArmTheHotKeys) {
  // Takes back the arming done in the fixture's constructor.
  ResetEvents(tk);
  int served = 0;
  SetEventHandler(tk, Event::kF9HotKey, [&] { ++served; });
  TypeScript(keys, 10, {kProbe, kEnterKey});
  std::vector<std::string> items = Numbered(2);
  // F9 now goes to the list itself, which ignores it like other keys without a meaning, so Enter
  // still picks item 1.
  const std::int16_t choice = PickList(tk, items, 5, 20, 6, 27, 1, "");
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(served, 0) << "before any prompt armed them, F9 is an ordinary key";
}

}  // namespace
}  // namespace qw::testing
