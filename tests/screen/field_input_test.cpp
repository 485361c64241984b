// The field editor: key scripts against the field's text, the cursor and the
// result, for every field type; the checks and the restart; hot keys and the
// clock inside the edit; fields at the edge of the screen.
#include "screen/field_input.h"

#include <functional>

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/runtime_error.h"
#include "screen/text_screen.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

// F9 is the test's probe: its handler records what the field shows.
const std::string& kProbe = kF9;
// F10 opens a stand-in accessory in the tests that bind one.
const std::string& kPopUp = kF10;

constexpr std::int16_t kRow = 5;
constexpr std::int16_t kCol = 10;
constexpr std::int16_t kOutside = 0x1F;  // the field's colours outside editing

// Keys one by one, this far apart, so that a probe sees the state after
// every key before it.
constexpr std::int64_t kStepMs = 10;

// Base of the editor tests. Edit draws a field, queues a script of keys and runs FieldInput, which
// returns only when the edit is over. What the field looks like in between is caught by the F9
// handler, which the editor's own key waits set off wherever a script contains kProbe.
class FieldInputTest : public ToolkitTest {
 protected:
  FieldInputTest() {
    SetEventHandler(tk, Event::kF9HotKey, [this] { TakeProbe(); });
  }

  // The field's cells (span of them from its first cell) and the cursor
  // column counted from the field's first cell, or the message box's text
  // while one is shown.
  void TakeProbe() {
    // A message box is centred on row 12, so its text covers column 40 and gives that cell the
    // alert colour. No field of these tests in that colour lies there.
    if (CellAttr(tk, 12, 40) == tk.AlertColour) {
      // Cuts the blanks on both sides of the box and then its two frame characters, leaving for
      // example "box:INVALID DATE". The colour test above guarantees that there is something other
      // than blanks to find.
      std::string box = Text(12, 2, 78);
      box = box.substr(box.find_first_not_of(' '));
      box = box.substr(0, box.find_last_not_of(' ') + 1);
      probes.push_back("box:" + box.substr(1, box.size() - 2));  // inside the frame
      return;
    }
    // "AB        @2" means the cells show AB and the cursor is on the third one. A number equal to
    // the width means the cursor stands just past the field.
    probes.push_back(Text(row, col, col + span - 1) + "@" + std::to_string(CursorColumn(tk) - col));
    const auto [visible, start, stop] = CursorShape(tk);
    // Shapes and attributes are recorded for field probes alone. A probe that met a box adds no
    // entry, so their indexes can fall behind those of probes.
    shapes.push_back((visible ? "shown " : "hidden ") + std::to_string(start) + "-" +
                     std::to_string(stop));
    attrs.push_back(RowAttrs(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(span)));
  }

  // Shows `shown` at the field, types the script and runs the edit.
  std::string Edit(std::int16_t type, std::int16_t length, const std::string& shown,
                   const std::vector<std::string>& script, std::int16_t option = 0,
                   double low = 0, double high = 0, std::string list = "") {
    // The width comes from the text on the screen, not from the length argument: a date of length
    // 8 takes 10 cells and a yes/no answer of length 1 takes 3.
    span = static_cast<int>(shown.size());
    VideoWrite(tk, shown, row, col, kOutside);
    SetCursor(tk, row, col);
    // The whole script has to be queued before the edit starts, since nothing can be typed from
    // here while FieldInput runs.
    TypeScript(keys, kStepMs, script);
    // One string serves both ways: it carries the allowed characters of a list field in and the
    // result out.
    std::string value = std::move(list);
    value = FieldInput(tk, type, length, option, low, high, value);
    EXPECT_TRUE(keys.Empty()) << "keys left over";
    // Leftover keys have already been reported; dropping them keeps one wrong case from feeding
    // its keys to the next.
    DropLeftOverKeys(tk, keys, clock);
    return value;
  }

  int ToneCount() const { return static_cast<int>(speaker.tones.size()); }

  std::int16_t row = kRow;
  std::int16_t col = kCol;
  int span = 0;
  std::vector<std::string> probes;
  std::vector<std::string> shapes;
  std::vector<std::string> attrs;
};

// One edit from start to end. The members after screen have defaults, so a row can stop early; a
// row that needs list must also spell out tones, option, low and high before it.
struct Case {
  const char* name;
  std::int16_t type, length;
  std::string shown;  // the field on the screen before the edit, in full
  std::vector<std::string> script;
  std::string value;   // the result
  std::string screen;  // the field's cells afterwards
  std::vector<std::string> probes = {};
  int tones = 0;  // error tones, those of the message boxes included
  std::int16_t option = 0;
  double low = 0, high = 0;
  std::string list = "";
};

class FieldInputCases : public FieldInputTest {
 protected:
  // Runs the cases one after another on the same screen. The probes and tones are cleared before a
  // case, because they are compared as complete lists and counts; shapes and attributes pile up
  // and are not checked here.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " | keys: " + ScriptText(c.script));
      probes.clear();
      speaker.tones.clear();
      const std::string value =
          Edit(c.type, c.length, c.shown, c.script, c.option, c.low, c.high, c.list);
      // Results may hold bytes above 127 or the code of a key such as Esc, so both sides are made
      // printable for the failure message.
      EXPECT_EQ(Printable(value), Printable(c.value));
      EXPECT_EQ(Text(row, col, col + static_cast<int>(c.shown.size()) - 1), c.screen);
      EXPECT_EQ(probes, c.probes);
      EXPECT_EQ(ToneCount(), c.tones);
    }
  }
};

// Eleven characters and nine blanks, 20 cells in all; End therefore puts the cursor at offset 11.
const std::string kClient = "CLIENT FILE         ";
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Type 1, plain text. The first typed character replaces the whole old value as long as the cursor
// is on the first cell and nothing has been typed, even after moving away and back. Insert mode or
// starting on a later cell keeps the old text.
TEST_F(FieldInputCases, TextFieldEditingKeys) {
  // In the full-field row End goes to offset 20, where X and Del are refused with a tone each, and
  // Backspace then blanks the T and stops at 19. In the row that types the last cell, D and E are
  // refused past the field; Left goes back to offset 2, where F, in insert mode, pushes the C out
  // and leaves "ABF". The query key ends the edit without Enter: the result is "?" padded to the
  // length while the field on the screen goes blank.
  Run({
      {"first key replaces the value", 1, 20, kClient, {"X", kProbe, kEnterKey},
       "X" + Blanks(19), "X" + Blanks(19), {"X" + Blanks(19) + "@1"}},
      {"Right then Left still replaces", 1, 20, kClient, {kRight, kLeft, "X", kEnterKey},
       "X" + Blanks(19), "X" + Blanks(19)},
      {"Ins inserts before the old value", 1, 20, kClient, {kIns, "X", kProbe, kEnterKey},
       "XCLIENT FILE        ", "XCLIENT FILE        ", {"XCLIENT FILE        @1"}},
      {"End lands after the last character", 1, 20, kClient, {kEnd, kProbe, "S", kEnterKey},
       "CLIENT FILES        ", "CLIENT FILES        ", {kClient + "@11"}},
      {"End on a full field goes one past it", 1, 20, "ABCDEFGHIJKLMNOPQRST",
       {kEnd, kProbe, "X", kDel, kBackKey, kProbe, kEnterKey}, "ABCDEFGHIJKLMNOPQRS ",
       "ABCDEFGHIJKLMNOPQRS ", {"ABCDEFGHIJKLMNOPQRST@20", "ABCDEFGHIJKLMNOPQRS @19"}, 2},
      {"Del on the first cell", 1, 3, "ABC", {kDel, kProbe, kEnterKey}, "BC ", "BC ",
       {"BC @0"}},
      {"Del in the middle", 1, 5, "ABCDE", {kRight, kDel, kEnterKey}, "ACDE ", "ACDE "},
      {"Backspace blanks the cell before", 1, 3, "   ", {"A", "B", kBackKey, kProbe, kEnterKey},
       "A  ", "A  ", {"A  @1"}},
      {"Backspace and Left stop at the first cell", 1, 3, "ABC", {kBackKey, kLeft, kProbe, kEnterKey},
       "ABC", "ABC", {"ABC@0"}},
      {"insert on a full field drops the last character", 1, 3, "ABC",
       {kIns, "X", kEnterKey}, "XAB", "XAB"},
      {"insert in the middle", 1, 3, "ABC", {kRight, kIns, "X", kProbe, kEnterKey}, "AXB",
       "AXB", {"AXB@2"}},
      {"overwrite after the first cell keeps the rest", 1, 3, "ABC", {kRight, "X", kEnterKey},
       "AXC", "AXC"},
      {"Home after a typed key does not blank again", 1, 3, "ABC", {"X", "Y", kHome, "Z", kEnterKey},
       "ZY ", "ZY "},
      {"Home before any key: typing replaces", 1, 3, "ABC", {kEnd, kHome, "X", kEnterKey},
       "X  ", "X  "},
      {"Right never leaves the last cell", 1, 3, "ABC", {kRight, kRight, kRight, kRight, kProbe, kEnterKey},
       "ABC", "ABC", {"ABC@2"}},
      {"typing the last cell leaves the cursor past the field", 1, 3, "   ",
       {"A", "B", "C", kProbe, "D", kIns, "E", kLeft, kProbe, "F", kEnterKey}, "ABF", "ABF",
       {"ABC@3", "ABC@2"}, 2},
      {"refused characters and keys change nothing", 1, 20, kClient,
       {"\xfe", "\xff", "\x01", "\t", kF5, kPgUp, kProbe, kEnterKey}, kClient, kClient,
       {kClient + "@0"}, 6},
      {"code page 437 letters are typed", 1, 3, "   ", {"\x82", "\xfd", kEnterKey}, "\x82\xfd ",
       "\x82\xfd "},
      {"the query key", 1, 20, kClient, {"?"}, "?" + Blanks(19), Blanks(20)},
      {"a question mark after the first cell is text", 1, 3, "ABC", {"A", "?", kEnterKey}, "A? ",
       "A? "},
      {"Esc puts the old value back", 1, 20, kClient, {"X", "Y", kEscKey}, kEscKey, kClient},
      {"Up is Esc", 1, 20, kClient, {"X", kUp}, kEscKey, kClient},
      {"Down is Enter", 1, 20, kClient, {"X", kDown}, "X" + Blanks(19), "X" + Blanks(19)},
      {"empty text is blanks", 1, 4, "    ", {kEnterKey}, "    ", "    "},
  });
}

// Type 2 takes whole numbers and type 3 decimals, with option as the number of decimal places. The
// range is checked on accepting, not while typing, and a refusal shows the box, puts the old value
// back and starts the edit again.
TEST_F(FieldInputCases, NumberFields) {
  // In the first row 14 is above 13, the second probe finds " 7" with the cursor on its first
  // cell, and 5 then replaces it. 12.345 is rounded to 12.35 and right-aligned in 6 cells. In the
  // last row 12 is within 0 to 1000, but with two places it becomes "12.00", five characters for
  // four cells, so it is refused; 1.5 fits as "1.50". The query key counts as the number 0 and is
  // itself refused when the range starts at 1.
  Run({
      {"above the range: refused, restarted with the old value", 2, 2, " 7",
       {"1", "4", kEnterKey, kProbe, kAfterBox, kProbe, "5", kEnterKey}, " 5", " 5",
       {"box:NUMBER OUT OF RANGE", " 7@0"}, 1, 0, 0, 13},
      {"a number is right-aligned", 2, 2, " 7", {"5", kEnterKey}, " 5", " 5", {}, 0, 0, 0, 13},
      {"Down accepts like Enter", 2, 2, " 7", {"1", "3", kDown}, "13", "13", {}, 0, 0, 0, 13},
      {"Up gives Esc and the old value", 2, 2, " 7", {"1", kUp}, kEscKey, " 7", {}, 0, 0, 0, 13},
      {"letters are refused", 2, 2, " 7", {"a", ".", kEnterKey}, " 7", " 7", {}, 2, 0, 0, 13},
      {"query with 0 in range", 2, 2, " 7", {"?"}, "? ", "  ", {}, 0, 0, 0, 13},
      {"query with 0 out of range", 2, 2, " 7", {"?", kProbe, kAfterBox, kEscKey}, kEscKey, " 7",
       {"box:NUMBER OUT OF RANGE"}, 1, 0, 1, 13},
      {"below the range", 2, 2, " 7", {"-", "1", kEnterKey, kAfterBox, kEscKey}, kEscKey, " 7", {},
       1, 0, 0, 13},
      {"a negative number", 2, 2, " 7", {"-", "5", kEnterKey}, "-5", "-5", {}, 0, 0, -10, 10},
      {"a plus sign is dropped", 2, 3, "   ", {"+", "5", kEnterKey}, "  5", "  5", {}, 0, 0, 0, 10},
      {"a blank number stays blank", 2, 2, "  ", {kEnterKey}, "  ", "  ", {}, 0, 0, 0, 13},
      {"decimals are rounded", 3, 6, "      ", {"1", "2", ".", "3", "4", "5", kEnterKey},
       " 12.35", " 12.35", {}, 0, 2, 0, 1000},
      {"decimals are added", 3, 6, "      ", {"7", kEnterKey}, "  7.00", "  7.00", {}, 0, 2, 0, 1000},
      {"a number too wide for its field is refused, not cut", 3, 4, "    ",
       {"1", "2", kEnterKey, kProbe, kAfterBox, "1", ".", "5", kEnterKey}, "1.50", "1.50",
       {"box:NUMBER OUT OF RANGE"}, 1, 2, 0, 1000},
  });
}

// Type 4 is typed as day, month and year without the slashes. The slashes are taken out while
// editing and put back at the end, and the result has the year first so that it sorts by date.
TEST_F(FieldInputCases, DateFields) {
  // The fake clock's today is 20 June 1995.
  const std::string empty = "  /  /    ";
  // "05" alone is completed from the clock to 5 June 1995, returned as "19950605" and shown as
  // "05/06/1995". Of the old date "12/03/1994" the probe sees "12031994" and two blank cells where
  // the slashes had been making room. Option 1 lets an empty date through as eight blanks. A
  // six-cell date is not completed with a year, so day and month alone are refused, and its result
  // has a two-digit year, "950101".
  Run({
      {"day only: month and year of today", 4, 8, empty, {"0", "5", kProbe, kEnterKey},
       "19950605", "05/06/1995", {"05        @2"}},
      {"day and month: the year of today", 4, 8, empty, {"1", "5", "0", "5", kEnterKey},
       "19950515", "15/05/1995"},
      {"31 April", 4, 8, empty, {"3", "1", "0", "4", "1", "9", "9", "5", kEnterKey, kProbe, kAfterBox,
        kProbe, kEscKey}, kEscKey, empty, {"box:INVALID DATE", "          @0"}, 1},
      {"29 February of a leap year", 4, 8, empty, {"2", "9", "0", "2", "1", "9", "9", "6", kEnterKey},
       "19960229", "29/02/1996"},
      {"29 February of another year", 4, 8, empty,
       {"2", "9", "0", "2", "1", "9", "9", "5", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty, {}, 1},
      {"two-digit year gets the century", 4, 8, empty, {"0", "1", "0", "1", "9", "5", kEnterKey},
       "19950101", "01/01/1995"},
      {"last accepted year", 4, 8, empty, {"3", "1", "1", "2", "2", "0", "9", "9", kEnterKey},
       "20991231", "31/12/2099"},
      {"year past the range", 4, 8, empty,
       {"0", "1", "0", "1", "2", "1", "0", "0", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty, {}, 1},
      {"year before the range", 4, 8, empty,
       {"0", "1", "0", "1", "1", "9", "0", "0", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty, {}, 1},
      {"month 13", 4, 8, empty, {"0", "1", "1", "3", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty,
       {}, 1},
      {"day 32", 4, 8, empty, {"3", "2", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty, {}, 1},
      {"a blank left in the day", 4, 8, empty, {"5", kEnterKey, kAfterBox, kEscKey}, kEscKey, empty,
       {}, 1},
      {"empty date refused", 4, 8, empty, {kEnterKey, kProbe, kAfterBox, kEscKey}, kEscKey, empty,
       {"box:INVALID DATE"}, 1},
      {"empty date accepted with the option", 4, 8, empty, {kEnterKey}, Blanks(8), empty, {}, 0, 1},
      {"letters refused", 4, 8, empty, {"a", "/", kEnterKey}, Blanks(8), empty, {}, 2, 1},
      {"the old date is edited without slashes", 4, 8, "12/03/1994", {kProbe, kEnterKey},
       "19940312", "12/03/1994", {"12031994  @0"}},
      {"Esc shows the old date again", 4, 8, "12/03/1994", {"0", "1", kEscKey}, kEscKey,
       "12/03/1994"},
      {"a refusal restarts from the old date", 4, 8, "12/03/1994",
       {"3", "1", "0", "4", kEnterKey, kAfterBox, kProbe, kEscKey}, kEscKey, "12/03/1994",
       {"12031994  @0"}, 1},
      {"a sign the screen showed is not a date", 4, 8, "+1/06/1995",
       {kEnterKey, kAfterBox, kEscKey}, kEscKey, "+1/06/1995", {}, 1},
      {"six-cell date", 4, 6, "  /  /  ", {"0", "1", "0", "1", "9", "5", kEnterKey}, "950101",
       "01/01/95"},
      {"six-cell date gets no year", 4, 6, "  /  /  ", {"0", "1", "0", "1", kEnterKey, kAfterBox, kEscKey},
       kEscKey, "  /  /  ", {}, 1},
  });
}

// Type 5 accepts the characters of its list, compared with case: "a" is refused for "ABC". Type 6
// accepts y and n in either case and returns a capital.
TEST_F(FieldInputCases, ListAndYesNoFields) {
  // The value already on the screen is checked on Enter just like a typed one, so "Z" outside the
  // list and "Maybe" are refused. A yes/no field is cut to its first letter while editing and
  // written out as a three-cell word at the end; over "Maybe" the "No " covers "May" and leaves
  // "No be". An empty answer is good only if the list contains a blank.
  Run({
      {"a list character", 5, 1, " ", {"a", "B", kEnterKey}, "B", "B", {}, 1, 0, 0, 0, "ABC"},
      {"empty answer without a blank in the list", 5, 1, " ",
       {kEnterKey, kProbe, kAfterBox, "C", kEnterKey}, "C", "C", {"box:INVALID ENTRY"}, 1, 0, 0, 0,
       "ABC"},
      {"empty answer with a blank in the list", 5, 1, "A", {" ", kEnterKey}, " ", " ", {}, 0, 0, 0,
       0, "ABC "},
      {"a shown value outside the list", 5, 1, "Z", {kEnterKey, kAfterBox, "A", kEnterKey}, "A", "A",
       {}, 1, 0, 0, 0, "ABC"},
      {"a question mark not in the list", 5, 1, " ", {"?", "A", kEnterKey}, "A", "A", {}, 1, 0, 0,
       0, "ABC"},
      {"the query key in a list that has it", 5, 1, "A", {"?"}, "?", " ", {}, 0, 0, 0, 0, "AB? "},
      {"yes", 6, 1, "No ", {kProbe, "y", kEnterKey}, "Y", "Yes", {"N  @0"}},
      {"no", 6, 1, "Yes", {"n", kEnterKey}, "N", "No "},
      {"the shown answer kept", 6, 1, "Yes", {kEnterKey}, "Y", "Yes"},
      {"other letters refused", 6, 1, "Yes", {"x", "1", kEnterKey}, "Y", "Yes", {}, 2},
      {"empty answer", 6, 1, "   ", {kEnterKey, kProbe, kAfterBox, "N", kEnterKey}, "N", "No ",
       {"box:INVALID ENTRY"}, 1},
      {"Esc shows the old answer", 6, 1, "Yes", {"n", kEscKey}, kEscKey, "Yes"},
      {"a shown answer that is neither", 6, 1, "Maybe", {kEnterKey, kAfterBox, kEscKey}, kEscKey,
       "No be", {}, 1},
  });
}

TEST_F(FieldInputTest, FieldColourDuringTheEditAndTheOldColoursAfter) {
  // The high four bits are 9, background 1 plus the blink bit, and the low four are 14. Splitting
  // the attribute and joining it again must keep the 9, or the blinking would be lost.
  const std::int16_t blinking = 0x9E;  // blinking yellow on blue survives the split
  struct Case {
    const char* name;
    std::int16_t type;
    std::vector<std::string> script;
  };
  const Case cases[] = {
      {"Enter", 1, {kProbe, "X", kEnterKey}},
      {"Esc", 1, {kProbe, "X", kEscKey}},
      {"date", 4, {kProbe, "0", "1", "0", "1", "1", "9", "9", "5", kEnterKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attrs.clear();
    span = 10;
    VideoWrite(tk, "..........", kRow, kCol, blinking);
    // A neighbour in another colour right after the field; its attribute must come through the
    // edit unchanged.
    VideoWrite(tk, "#", kRow, kCol + 10, 0x07);
    SetCursor(tk, kRow, kCol);
    TypeScript(keys, kStepMs, c.script);
    std::string value;
    value = FieldInput(tk, c.type, 8, 0, 0, 0, value);
    // Stops here if the probe did not run exactly once, as the next lines read the first entry.
    ASSERT_EQ(attrs.size(), 1u);
    // A text field of length 8 colours 8 cells and leaves the last two alone. A date of length 8
    // colours 10, because its slashes take two cells more.
    const std::string editing = c.type == 4 ? std::string(10, '\x60') : std::string(8, '\x60') + "\x9e\x9e";
    EXPECT_EQ(Printable(attrs[0]), Printable(editing));
    EXPECT_EQ(Printable(RowAttrs(kRow).substr(kCol - 1, 11)),
              Printable(std::string(10, '\x9e') + "\x07"));
    const auto [fg, bg] = TextColour(tk);
    EXPECT_EQ(fg, 14);
    EXPECT_EQ(bg, 9);
  }
}

TEST_F(FieldInputTest, CursorShapeFollowsTheModeAndIsHiddenAtTheEnd) {
  span = 2;
  const std::string value = Edit(2, 2, " 7", {kProbe, kIns, kProbe, kIns, kProbe, kIns, "1", "4",
                                              kEnterKey, kAfterBox, kProbe, "5", kEnterKey},
                                 0, 0, 13);
  EXPECT_EQ(value, " 5");
  EXPECT_EQ(shapes, (std::vector<std::string>{"shown 6-7", "shown 0-8", "shown 6-7", "shown 6-7"}))
      << "a restart is back in overwrite mode";
  EXPECT_FALSE(CursorShape(tk).visible);
}

TEST_F(FieldInputTest, RefusedValueShowsItsMessageForOneSecond) {
  const std::int64_t before = clock.MonotonicMillis();
  const std::string value = Edit(2, 2, " 7", {"1", "4", kEnterKey, kAfterBox, kEscKey}, 0, 0, 13);
  EXPECT_EQ(value, kEscKey);
  // At least a second, not exactly one, because the steps between the keys are part of the
  // measured time as well.
  EXPECT_GE(clock.MonotonicMillis() - before, 1000);
  EXPECT_EQ(speaker.tones.size(), 1u);
}

TEST_F(FieldInputTest, BadFieldTypeIsRunTimeError39BeforeAnythingChanges) {
  // The valid types run from 1 to 6; 0 and 7 are the nearest values outside them.
  for (std::int16_t type : {0, 7, -1, 99}) {
    SCOPED_TRACE(type);
    VideoWrite(tk, "OLD", kRow, kCol, kOutside);
    SetCursor(tk, kRow, kCol);
    const Frame before = Snapshot();
    // The error has to leave FieldInput before a result is assigned, so the text must still be
    // there afterwards, and the screen and cursor must match the copy just taken.
    std::string value = "list";
    try {
      value = FieldInput(tk, type, 3, 0, 0, 0, value);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), kErrorBadFieldType);
    }
    EXPECT_EQ(value, "list");
    EXPECT_TRUE(Snapshot() == before);
  }
}

// Fields whose cells would run past column 80: nothing is written beyond
// the row, the cursor stops one cell past it, and the missing cells are
// blanks of the result.
TEST_F(FieldInputTest, FieldAtTheRightEdgeNeverWritesPastTheRow) {
  // Here the length can exceed the number of cells on the screen. shown holds the cells that
  // exist, and is empty for a field that is wholly off the screen.
  struct Case {
    const char* name;
    std::int16_t type, length, row, col;
    std::string shown;
    std::vector<std::string> script;
    std::string value, screen;
    std::vector<std::string> probes;
    int tones;
  };
  // In the text row six cells remain from column 75. X is refused past them, 1 to 6 fill them, 7
  // and 8 are refused, which makes three tones, and the result is padded to 10. In the number row
  // two of four cells exist: 3 is refused, "  12" is returned, and the screen shows its first two
  // characters, both blank. At column 81 the tones come from A and Del; End and Backspace are
  // silent.
  const Case cases[] = {
      {"text", 1, 10, 5, 75, "ABCDEF",
       {kEnd, kProbe, "X", kHome, "1", "2", "3", "4", "5", "6", "7", "8", kProbe, kEnterKey},
       "123456    ", "123456", {"ABCDEF@6", "123456@6"}, 3},
      {"insert at the last cell", 1, 10, 5, 75, "ABCDEF", {kIns, kEnd, kLeft, "X", kEnterKey},
       "ABCDEX    ", "ABCDEX", {}, 0},
      {"date", 4, 8, 12, 73, "  /  /  ", {"0", "1", "0", "1", "1", "9", "9", "5", kEnterKey},
       "19950101", "01/01/19", {}, 0},
      {"yes/no in the last column", 6, 1, 7, 80, "N", {"y", kEnterKey}, "Y", "Y", {}, 0},
      {"number", 2, 4, 9, 79, "  ", {"1", "2", "3", kEnterKey}, "  12", "  ", {}, 1},
      {"off the screen: no cells at all", 1, 5, 26, 1, "", {"A", kEnterKey}, Blanks(5), "", {}, 1},
      {"column 81", 1, 5, 3, 81, "", {"A", kEnd, kBackKey, kDel, kEnterKey}, Blanks(5), "", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreen(tk);
    // Dots in every cell make a stray blank visible, which an empty screen would hide.
    for (std::int16_t r = 1; r <= kRows; ++r) VideoWrite(tk, std::string(80, '.'), r, 1, 0x07);
    probes.clear();
    speaker.tones.clear();
    row = c.row;
    col = c.col;
    VideoWrite(tk, c.shown, c.row, c.col, kOutside);
    // Taken after the field is drawn and before the edit, so a difference outside the field can
    // only come from the edit.
    const Frame before = Snapshot();
    span = static_cast<int>(c.shown.size());
    SetCursor(tk, c.row, c.col);
    TypeScript(keys, kStepMs, c.script);
    std::string value;
    value = FieldInput(tk, c.type, c.length, 0, 0, 9999, value);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(ToneCount(), c.tones);
    // A field that starts off the screen has no cells to read back; the comparison below still
    // covers the rest of the screen.
    if (c.row <= kRows && c.col <= kColumns) {
      EXPECT_EQ(Text(c.row, c.col, 80), c.screen);
    }
    // Every other cell of the screen is as it was.
    const Frame after = Snapshot();
    for (int cell = 0; cell < kCells; ++cell) {
      // Turns the cell index into a row and column counted from one: cell 321 is row 5, column 2.
      const int r = cell / 80 + 1, column = cell % 80 + 1;
      // Skips the field's own cells, which here reach to the end of the row.
      if (r == c.row && column >= c.col) continue;
      ASSERT_EQ(after.cells[cell], before.cells[cell]) << "row " << r << " column " << column;
    }
    // Column 81 is allowed: it is the place just past a field that ends in the last column.
    EXPECT_LE(CursorColumn(tk), kColumns + 1);
  }
}

// A stand-in for the calculator and the calendar: a pop-up that saves the
// screen, draws over it, moves the cursor and changes its shape and the text
// colour, reads a key and puts everything back.
class AccessoryTest : public FieldInputTest {
 protected:
  // Binds the pop-up to F10. The handler runs from within the editor's wait for a key, so its own
  // GetKey takes the next key of the script before the editor gets to see it.
  AccessoryTest() {
    SetEventHandler(tk, Event::kF10HotKey, [this] {
      // Screen, cursor shape, colours and cursor position have to be read before the first drawing
      // call, which would overwrite them.
      const RectBuffer saved = SaveRect(tk, 1, 1, 25, 80);
      const auto [visible, start, stop] = CursorShape(tk);
      const auto [fg, bg] = TextColour(tk);
      const std::int16_t cursorRow = CursorRow(tk), cursorColumn = CursorColumn(tk);

      DrawBox(tk, 10, 30, 14, 50, tk.WindowColour, 0, 2);
      SetTextColour(tk, 15, 1);
      SetCursor(tk, 12, 32);
      SetCursorShape(tk, true, 2, 3);
      WriteText(tk, "POP-UP");
      // The pop-up's letters come back as capitals, so a script's "z" is recorded as "Z".
      const std::string key = GetKey(tk);
      popUpKeys += key;

      // When false, the cursor is left at the pop-up's text, in shape 2 to 3, with colours 15 on
      // 1, and the box stays on the screen.
      if (wellBehaved) {
        RestoreRect(tk, saved, 1, 1, 25, 80);
        SetCursor(tk, cursorRow, cursorColumn);
        SetCursorShape(tk, visible, start, stop);
        SetTextColour(tk, fg, bg);
      }
    });
  }
  bool wellBehaved = true;
  std::string popUpKeys;
};

TEST_F(AccessoryTest, TypingContinuesInTheFieldAfterAPopUp) {
  span = 10;
  // A replaces the old value and B follows, the first pop-up takes z, and the probe finds the
  // cursor still at offset 2. After C, Ins and Home the second pop-up takes q; X then goes in at
  // the front, which shows that insert mode and the position outlast it.
  const std::string value = Edit(1, 10, "OLD       ", {"A", "B", kPopUp, "z", kProbe, "C",
                                                       kIns, kHome, kPopUp, "q", kProbe, "X",
                                                       kEnterKey});
  EXPECT_EQ(value, "XABC      ");
  EXPECT_EQ(popUpKeys, "ZQ");
  EXPECT_EQ(probes, (std::vector<std::string>{"AB        @2", "ABC       @0"}));
  EXPECT_EQ(shapes, (std::vector<std::string>{"shown 6-7", "shown 0-8"}));
  EXPECT_EQ(Printable(attrs[0]), Printable(std::string(10, '\x60')));
  EXPECT_EQ(Text(12, 32, 37), "      ") << "the pop-up's screen was restored";
}

// A pop-up that forgets to put the cursor and the colour back must not make
// the typing land elsewhere or in other colours.
TEST_F(AccessoryTest, PopUpThatLeavesTheCursorElsewhere) {
  // The editor has to set the position, shape and colour again by itself. The probe checks all
  // three: offset 1, the insert cursor that Ins chose, and the field's own attribute 0x60.
  wellBehaved = false;
  span = 10;
  const std::string value = Edit(1, 10, "OLD       ", {"A", kIns, kPopUp, "z", kProbe, "B", kEnterKey});
  EXPECT_EQ(value, "AB        ");
  EXPECT_EQ(probes, (std::vector<std::string>{"A         @1"}));
  EXPECT_EQ(shapes, (std::vector<std::string>{"shown 0-8"}));
  EXPECT_EQ(Printable(attrs[0]), Printable(std::string(10, '\x60')));
}

TEST_F(FieldInputTest, ClockTicksDuringTheEdit) {
  int ticks = 0;
  SetEventHandler(tk, Event::kClockTimer, [&] {
    // The handler draws on row 1 while the field is on row 5. The B typed after the ticks must
    // still land behind the A.
    ++ticks;
    VideoWrite(tk, "TICK", 1, 77, tk.TitleColour);
  });
  VideoWrite(tk, "OLD ", kRow, kCol, kOutside);
  SetCursor(tk, kRow, kCol);
  keys.TypeAfter(10, "A");
  // A pause of seven seconds, long enough for the timer to come round at least twice while the
  // editor waits.
  keys.TypeAfter(7'000, "B");
  keys.TypeAfter(10, kEnterKey);
  std::string value;
  value = FieldInput(tk, 1, 4, 0, 0, 0, value);
  EXPECT_EQ(value, "AB  ");
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(Text(1, 77, 80), "TICK");
}

TEST(StripCharTest, RemovesTheFirstCharacterOfTheSecondText) {
  struct Case {
    std::string text, character, expected;
  };
  // Of "//" only the first character counts and its single occurrences go too, so "a//b/" becomes
  // "ab". With an empty second text nothing is removed.
  const Case cases[] = {
      {"12/03/1994", "/", "12031994"}, {"  /  /    ", "/", "        "}, {"a//b/", "//", "ab"},
      {"abc", "", "abc"},               {"", "/", ""},                   {"///", "/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripChar(c.text, c.character), c.expected) << c.text << " without " << c.character;
  }
}

TEST(FormatDateFieldTest, ShownAndStoredForms) {
  struct Case {
    std::string date, shown, stored;
  };
  // Both forms come from the same digits: "05061995" is day 05, month 06, year 1995, shown with
  // slashes and stored as "19950605". Six digits give a two-digit year in both forms. Blanks pass
  // through in the same places, so an empty date still shows its slashes.
  const Case cases[] = {
      {"05061995", "05/06/1995", "19950605"},
      {"010195", "01/01/95", "950101"},
      {"        ", "  /  /    ", "        "},
      {"      ", "  /  /  ", "      "},
      {"1", "1//", "1"},  // too short: no crash, nothing invented
  };
  for (const Case& c : cases) {
    const DateField field = FormatDateField(c.date);
    EXPECT_EQ(field.shown, c.shown) << "[" << c.date << "]";
    EXPECT_EQ(field.stored, c.stored) << "[" << c.date << "]";
  }
}

}  // namespace
}  // namespace qw::testing
