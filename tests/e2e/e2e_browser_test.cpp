// The editor's file selection in a real terminal: the browse list over
// FILE.DDF in its window at the right of the editor screen, its pages, and
// the definition that Enter loads into the field grid.
#include <gtest/gtest.h>

#include <tuple>

#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

using qw::testing::TempDir;

const std::string kDate = "2025-06-02 10:20:05";
const std::string kAddLine = "* Add Indexed File *";
const std::string kEnd = "\x1b[F";

// The list window of the selection: the lines (each 20 wide, as wide as
// "* Add Indexed File *") in an interior from row 5 and column 57 to column
// 78 in bright white on magenta, a single frame around it with `title` in
// brackets, and the bar (bright white on blue) on line `bar`.
void ExpectList(const PtySession& session, const std::vector<std::string>& lines, int bar, const std::string& title) {
  const int top = 5, left = 57, right = 78;
  const int bottom = top + static_cast<int>(lines.size()) - 1;
  const int width = right - left + 1;
  std::string frameTop = "┌" + Repeat("─", width) + "┐";
  if (!title.empty()) {
    frameTop = "┌[" + title + "]" + Repeat("─", width - static_cast<int>(title.size()) - 2) + "┐";
  }
  EXPECT_TRUE(CellsAre(session, top - 1, left - 1, frameTop, kListColour)) << "the top of the frame";
  for (int row = top; row <= bottom; ++row) {
    SCOPED_TRACE("list row " + std::to_string(row));
    const int line = row - top + 1;
    EXPECT_TRUE(CellsAre(session, row, left - 1, "│ ", kListColour));
    EXPECT_TRUE(CellsAre(session, row, left + 1, Padded(lines[line - 1], 20).substr(0, 20),
                         line == bar ? kWindowColour : kListColour));
    EXPECT_TRUE(CellsAre(session, row, right, " │", kListColour));
  }
  EXPECT_TRUE(CellsAre(session, bottom + 1, left - 1, "└" + Repeat("─", width) + "┘", kListColour))
      << "the bottom of the frame";
  // Under and right of the window the editor screen shows.
  if (bottom + 2 <= 21) {
    const std::string under = bottom + 2 == 9 ? "─" : " ";  // the rule under the headings, or a grid row
    EXPECT_TRUE(CellsAre(session, bottom + 2, 56, Repeat(under, 22), kWindowColour)) << "under the window";
  }
  for (int row = 3; row <= 22; ++row) EXPECT_TRUE(CellsAre(session, row, 80, kShade, kTitleColour));
  EXPECT_TRUE(CellsAre(session, 3, 56, Repeat("═", 22) + "╗", kWindowColour));
  EXPECT_TRUE(StatusIs(session, kSelectionPrompt));
}

TEST(FileSelection, ListsTheDictionaryTablesUnderTheAddEntryAndEnterLoadsTheFields) {
  TempDir dir;
  BuildSeededDictionary(dir.path());
  auto session = StartQuillworkIn(dir.path(), kDate);
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
  ExpectList(*session, {kAddLine, "X$Field", "X$File", "X$Index"}, 1, "File Details");
  EXPECT_FALSE(session->Cursor().visible);

  session->Send(kDown);
  ASSERT_TRUE(session->WaitUntil([&] { return session->At(6, 58).Attribute() == kWindowColour; }, kPatience))
      << session->Dump();
  session->Settle(kStill, kPatience);
  ExpectList(*session, {kAddLine, "X$Field", "X$File", "X$Index"}, 2, "File Details");

  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  ExpectEditorScreen(*session, "X$Field", "field.ddf", SeedLines(2), 1, kGridPrompt);
}

// Sixteen definitions: the first page holds the add entry, fourteen of them
// and "MORE"; the next page the add entry again and the last two, without
// the title.
TEST(FileSelection, PagesOnWithMoreAndOffersTheAddEntryOnEveryPage) {
  TempDir dir;
  std::vector<std::string> files = SeedFileRecords();
  std::vector<std::string> firstPage = {kAddLine};
  for (int i = 1; i <= 13; ++i) {
    const std::string name = "CLIENT " + RightAligned(i, 2);
    files.push_back(FileRecord(3 + i, name, "client.dat", 0));
    firstPage.push_back(name);
  }
  BuildDictionary(dir.path(), files);
  firstPage.push_back("X$Field");
  // Seven dashes each side of "  MORE  ", cut to the window.
  firstPage.push_back("-------  MORE  -----");

  auto session = StartQuillworkIn(dir.path(), kDate);
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
  ExpectList(*session, firstPage, 1, "File Details");

  session->Send(kEnd);
  ASSERT_TRUE(session->WaitUntil([&] { return session->At(20, 58).Attribute() == kWindowColour; }, kPatience))
      << session->Dump();
  session->Send(kEnter);
  ASSERT_TRUE(session->WaitUntil([&] { return session->At(8, 56).code == CodeOf("└"); }, kPatience))
      << session->Dump();
  session->Settle(kStill, kPatience);
  ExpectList(*session, {kAddLine, "X$File", "X$Index"}, 1, "");
  // The first page's window is gone.
  for (int row = 10; row <= 21; ++row) {
    EXPECT_TRUE(CellsAre(*session, row, 56, std::string(22, ' ') + "║", kWindowColour)) << "row " << row;
  }

  session->Send(kDown + kDown);
  ASSERT_TRUE(session->WaitUntil([&] { return session->At(7, 58).Attribute() == kWindowColour; }, kPatience))
      << session->Dump();
  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  ExpectEditorScreen(*session, "X$Index", "index.ddf", SeedLines(3), 1, kGridPrompt);
}

// --- A terminal without colours ----------------------------------------------------

// How a cell looks, whatever it shows.
std::tuple<int, int, bool, bool, bool> Look(const Cell& cell) {
  return {cell.fg, cell.bg, cell.bold, cell.blink, cell.reverse};
}

// In the list whose lines are rows `first` to `last`, `width` cells from
// `column`: every cell of row `bar` looks alike and unlike every cell of the
// other rows, and the cursor stands at the start of the bar.
::testing::AssertionResult BarStandsOut(const PtySession& session, int first, int last, int column, int width,
                                        int bar) {
  const Cell barCell = session.At(bar, column);
  for (int row = first; row <= last; ++row) {
    for (int at = column; at < column + width; ++at) {
      const Cell cell = session.At(row, at);
      if ((Look(cell) == Look(barCell)) != (row == bar)) {
        return ::testing::AssertionFailure() << "row " << row << " column " << at << " shows " << Describe(cell)
                                             << ", the bar on row " << bar << " " << Describe(barCell) << ":\n"
                                             << session.Dump();
      }
    }
  }
  const CursorInfo cursor = session.Cursor();
  if (cursor.row != bar || cursor.column != column) {
    return ::testing::AssertionFailure() << "the cursor at (" << cursor.row << "," << cursor.column
                                         << "), not at the start of the bar (" << bar << "," << column << ")";
  }
  return ::testing::AssertionSuccess();
}

// The cursor stands at (row, column) and the output went quiet.
::testing::AssertionResult CursorWaitsAt(PtySession& session, int row, int column) {
  if (!session.WaitUntil([&] { return session.Cursor().row == row && session.Cursor().column == column; },
                         kPatience)) {
    return ::testing::AssertionFailure() << "the cursor at (" << session.Cursor().row << ","
                                         << session.Cursor().column << "), not at (" << row << "," << column
                                         << "):\n"
                                         << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return ::testing::AssertionSuccess();
}

// A VT100 has no colours and cannot hide its cursor: the bar of the file
// list and of the key screen's field list still stands out from their other
// lines, and the cursor waits on the current entry or question, where the
// user (or a screen reader) looks.
TEST(MonochromeTerminal, TheBarOfEachListStandsOutAndTheCursorWaitsOnTheCurrentEntry) {
  TempDir dir;
  BuildSeededDictionary(dir.path());
  SessionOptions options;
  options.term = "vt100";
  auto session = StartQuillworkIn(dir.path(), kDate, options);
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
  // The file list: its lines in rows 5 to 8 from column 58, 20 wide.
  EXPECT_TRUE(BarStandsOut(*session, 5, 8, 58, 20, 5));
  session->Send(kDown);
  ASSERT_TRUE(CursorWaitsAt(*session, 6, 58));
  EXPECT_TRUE(BarStandsOut(*session, 5, 8, 58, 20, 6));

  session->Send(kEnter);  // X$Field
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  EXPECT_TRUE(CursorWaitsAt(*session, 10, 5)) << "on the cursor line";
  session->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session, "ABORT DDF EDIT ? (Y/N)"));
  EXPECT_TRUE(CursorWaitsAt(*session, 24, 24)) << "after the question";
  session->Send("n");
  ASSERT_TRUE(CursorWaitsAt(*session, 10, 5));

  session->Send("K");
  ASSERT_TRUE(WaitForStatus(*session, "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN"));
  EXPECT_TRUE(CursorWaitsAt(*session, 10, 5)) << "on the cursor segment";
  // The first segment (key 0 on Xe$Id, the first field) amended up to its
  // field: the field list, its eight lines in rows 8 to 15 from column 53.
  session->Send("A");
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY NUMBER (0-119)", 10, 8));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY PART (0-99)", 10, 17));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, kFieldListStatus));
  ASSERT_TRUE(CursorWaitsAt(*session, 8, 53));
  EXPECT_TRUE(BarStandsOut(*session, 8, 15, 53, 20, 8));
  session->Send(kDown);
  ASSERT_TRUE(CursorWaitsAt(*session, 9, 53));
  EXPECT_TRUE(BarStandsOut(*session, 8, 15, 53, 20, 9));
}

}  // namespace
}  // namespace qw::e2e
