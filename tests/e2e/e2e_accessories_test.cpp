// The desk accessories in a real terminal with a faked date, over the
// editor's field grid and inside a field input: the calculator (F9) and the
// calendar (F10) open at their places, work, nest, and give back every cell,
// the cursor and the field's colour and mode when they close; the clock
// line ticks on while they are open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

// A Sunday: the calendar opens on March 1992, whose 1st is a Sunday too.
const std::string kDate = "1992-03-15 10:20:05";
const std::string kLeft = "\x1b[D";

// --- The calculator, interior from row 3, column 54 ---------------------------------

const int kCalcRow = 3, kCalcColumn = 54;

// The calculator's box with `display` (a number) at the right end of its
// display line.
void ExpectCalculator(const PtySession& session, const std::string& display) {
  const int row = kCalcRow, left = kCalcColumn - 1;
  const std::string rows[] = {
      "╔═════════════════════════╗",
      "║ ╔═════════════════════╗ ║",
      "║ ║                     ║ ║",  // the display: checked in its parts below
      "╠═╩═════════════════════╩═╣",
  };
  const std::string keyTops = "║ ╔═══╗ ╔═══╗ ╔═══╗ ╔═══╗ ║";
  const std::string keyBottoms = "║ ╚═══╝ ╚═══╝ ╚═══╝ ╚═══╝ ║";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("calculator row " + std::to_string(row - 1 + i));
    if (i == 2) {
      EXPECT_TRUE(CellsAre(session, row + 1, left, "║ ║ ", kWindowColour));
      EXPECT_TRUE(CellsAre(session, row + 1, left + 4, std::string(19 - display.size(), ' ') + display,
                           kHighlightColour))
          << "the display";
      EXPECT_TRUE(CellsAre(session, row + 1, left + 23, " ║ ║", kWindowColour));
    } else {
      EXPECT_TRUE(CellsAre(session, row - 1 + i, left, rows[i], kWindowColour));
    }
  }
  const char* const labels[4] = {"789/", "456*", "123-", "0.=+"};
  for (int r = 1; r <= 4; ++r) {
    SCOPED_TRACE("key row " + std::to_string(r));
    EXPECT_TRUE(CellsAre(session, row + 3 * r, left, keyTops, kWindowColour));
    // "║ ║ 7 ║ ║ 8 ║ ...": the label of each key in the highlight colour.
    for (int k = 0; k < 4; ++k) {
      const int column = kCalcColumn + 3 + 6 * k;
      EXPECT_TRUE(CellsAre(session, row + 3 * r + 1, column - 4, "║ ║ ", kWindowColour));
      EXPECT_TRUE(CellsAre(session, row + 3 * r + 1, column, std::string(1, labels[r - 1][k]), kHighlightColour));
      EXPECT_TRUE(CellsAre(session, row + 3 * r + 1, column + 1, " ", kWindowColour));
    }
    EXPECT_TRUE(CellsAre(session, row + 3 * r + 1, left + 24, "║ ║", kWindowColour));
    EXPECT_TRUE(CellsAre(session, row + 3 * r + 2, left, keyBottoms, kWindowColour));
  }
  EXPECT_TRUE(CellsAre(session, row + 15, left, "╚═════════════════════════╝", kWindowColour));
}

bool CalculatorShows(const PtySession& session, const std::string& display) {
  return session.At(kCalcRow - 1, kCalcColumn - 1).code == CodeOf("╔") &&
         session.At(kCalcRow + 2, kCalcColumn - 1).code == CodeOf("╠") &&
         session.Text(kCalcRow + 1, kCalcColumn + 3, 19) == std::string(19 - display.size(), ' ') + display;
}

::testing::AssertionResult WaitForCalculator(PtySession& session, const std::string& display) {
  if (!session.WaitUntil([&] { return CalculatorShows(session, display); }, kPatience)) {
    return ::testing::AssertionFailure() << "no calculator showing " << display << ":\n" << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return ::testing::AssertionSuccess();
}

// --- The calendar, interior from row 3, column 45 ----------------------------------

const int kCalRow = 3, kCalColumn = 45;
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::string MonthTitle(int year, int month) { return std::string(kMonths[month - 1]) + "  " + std::to_string(year); }

// The month sheet of `month` of `year`, the day `today` (0: none) in the
// window colour and every other cell of the grid in the highlight colour.
void ExpectCalendar(const PtySession& session, int year, int month, int today) {
  using namespace std::chrono;
  SCOPED_TRACE(MonthTitle(year, month));
  const int left = kCalColumn - 1;
  // Monday is column 1; February has 29 days in every fourth year.
  const int first = static_cast<int>(
      weekday{sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / 1}}.iso_encoding());
  const int lengths[] = {31, year % 4 == 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = lengths[month - 1];
  EXPECT_TRUE(CellsAre(session, kCalRow - 1, left, "╔══════════════════════════════════╗", kWindowColour));
  EXPECT_TRUE(CellsAre(session, kCalRow, left, "║ ", kWindowColour));
  const std::string title = MonthTitle(year, month);
  EXPECT_TRUE(CellsAre(session, kCalRow, kCalColumn + 1, title, kHighlightColour)) << "the title";
  EXPECT_TRUE(CellsAre(session, kCalRow, kCalColumn + 1 + static_cast<int>(title.size()),
                       std::string(33 - title.size(), ' ') + "║", kWindowColour));
  EXPECT_TRUE(CellsAre(session, kCalRow + 1, left, "╠════╤════╤════╤════╤════╤════╤════╣", kWindowColour));
  EXPECT_TRUE(CellsAre(session, kCalRow + 2, left, "║ Mo │ Tu │ We │ Th │ Fr │ Sa │ Su ║", kWindowColour));
  EXPECT_TRUE(CellsAre(session, kCalRow + 3, left, "╠════╪════╪════╪════╪════╪════╪════╣", kWindowColour));
  for (int week = 1; week <= 6; ++week) {
    const int row = kCalRow + 2 + 2 * week;
    SCOPED_TRACE("week " + std::to_string(week));
    EXPECT_TRUE(CellsAre(session, row, left, "║ ", kWindowColour));
    for (int d = 1; d <= 7; ++d) {
      const int day = (week - 1) * 7 + d - first + 1;
      const bool shown = day >= 1 && day <= length;
      const int column = kCalColumn + 5 * d - 4;
      EXPECT_TRUE(CellsAre(session, row, column, shown ? RightAligned(day, 2) : "  ",
                           shown && day == today ? kWindowColour : kHighlightColour))
          << "day column " << d;
      EXPECT_TRUE(CellsAre(session, row, column + 2, d < 7 ? " │ " : " ║", kWindowColour));
    }
    if (week < 6) {
      EXPECT_TRUE(CellsAre(session, row + 1, left, "╟────┼────┼────┼────┼────┼────┼────╢", kWindowColour));
    }
  }
  EXPECT_TRUE(CellsAre(session, kCalRow + 15, left, "╚════╧════╧════╧════╧════╧════╧════╝", kWindowColour));
}

::testing::AssertionResult WaitForCalendar(PtySession& session, int year, int month) {
  const std::string title = MonthTitle(year, month);
  auto shows = [&] {
    return session.At(kCalRow + 1, kCalColumn - 1).code == CodeOf("╠") &&
           session.Text(kCalRow, kCalColumn + 1, static_cast<int>(title.size()) + 1) == title + " ";
  };
  if (!session.WaitUntil(shows, kPatience)) {
    return ::testing::AssertionFailure() << "no calendar for " << title << ":\n" << session.Dump();
  }
  session.Settle(kStill, kPatience);
  return ::testing::AssertionSuccess();
}

// --- Everything as it was ----------------------------------------------------------

struct Picture {
  std::vector<Cell> cells;
  CursorInfo cursor;
};

Picture Take(const PtySession& session) { return {session.Snapshot(), session.Cursor()}; }

// A hidden cursor's place shows nowhere; its shape shows when it comes back.
::testing::AssertionResult SameCursor(const CursorInfo& want, const CursorInfo& got) {
  const bool samePlace = !want.visible || (want.row == got.row && want.column == got.column);
  if (want.visible == got.visible && want.shape == got.shape && samePlace) {
    return ::testing::AssertionSuccess();
  }
  auto text = [](const CursorInfo& c) {
    return "(" + std::to_string(c.row) + "," + std::to_string(c.column) + ") " + (c.visible ? "visible" : "hidden") +
           " shape " + std::to_string(static_cast<int>(c.shape));
  };
  return ::testing::AssertionFailure() << "the cursor: want " << text(want) << ", got " << text(got);
}

// Esc closes the accessory on top; then the screen and the cursor are
// those of `before`.
::testing::AssertionResult EscRestores(PtySession& session, const Picture& before) {
  session.Send(kEsc);
  if (auto same = WaitForScreen(session, before.cells); !same) return same;
  return SameCursor(before.cursor, session.Cursor());
}

// --- The places they open from ------------------------------------------------------

class AccessoriesTest : public ::testing::Test {
 protected:
  // The field grid of X$Field at its prompt.
  void SetUp() override {
    session_ = StartQuillworkAt(kDate);
    ASSERT_TRUE(ReachFileSelection(*session_));
    session_->Send(kDown);
    ASSERT_TRUE(session_->WaitUntil([&] { return session_->At(6, 58).Attribute() == kWindowColour; }, kPatience));
    session_->Send(kEnter);
    ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  }

  // From the prompt into the name input of line 1, "XYZ" typed and the
  // cursor back on the Y in insert mode (a block).
  void EnterFieldInput() {
    session_->Send("A");
    ASSERT_TRUE(WaitForInput(*session_, kNamePrompt, 10, 5));
    session_->Send("XYZ" + kLeft + kLeft + kIns);
    ASSERT_TRUE(session_->WaitUntil(
        [&] {
          const CursorInfo c = session_->Cursor();
          return c.column == 6 && c.shape == CursorShape::kBlock && session_->Text(10, 5, 3) == "XYZ";
        },
        kPatience))
        << session_->Dump();
    session_->Settle(kStill, kPatience);
    EXPECT_TRUE(CellsAre(*session_, 10, 5, Padded("XYZ", 20), kFieldColour));
  }

  // The field input goes on where it was: a key typed now is inserted at
  // the cursor in the field's colour.
  void ExpectFieldInputGoesOn(const std::string& text) {
    session_->Send("Q");
    ASSERT_TRUE(session_->WaitUntil([&] { return session_->Text(10, 5, 4) == text; }, kPatience))
        << session_->Dump();
    session_->Settle(kStill, kPatience);
    EXPECT_TRUE(CellsAre(*session_, 10, 5, Padded(text, 20), kFieldColour));
    EXPECT_EQ(session_->Cursor().column, 7);
  }

  // F9, the sum 12 + 30, Esc.
  void RunCalculator() {
    const Picture before = Take(*session_);
    session_->Send(kF9);
    ASSERT_TRUE(WaitForCalculator(*session_, "0"));
    ExpectCalculator(*session_, "0");
    // Only the box changed.
    const std::vector<Cell> now = session_->Snapshot();
    for (std::size_t i = 0; i < now.size(); ++i) {
      const int row = static_cast<int>(i / 80) + 1, column = static_cast<int>(i % 80) + 1;
      const bool inBox = row >= kCalcRow - 1 && row <= kCalcRow + 15 && column >= kCalcColumn - 1 &&
                         column <= kCalcColumn + 25;
      if (!inBox) {
        ASSERT_EQ(now[i], before.cells[i]) << "(" << row << "," << column << ") outside the box";
      }
    }
    session_->Send("12+");
    ASSERT_TRUE(WaitForCalculator(*session_, "12"));
    session_->Send("30");
    ASSERT_TRUE(WaitForCalculator(*session_, "30"));
    session_->Send("=");
    ASSERT_TRUE(WaitForCalculator(*session_, "42"));
    ExpectCalculator(*session_, "42");
    EXPECT_TRUE(EscRestores(*session_, before));
  }

  // F10 on March 1992, PgUp to April, PgDn back to March and on to
  // February, Esc.
  void RunCalendar() {
    const Picture before = Take(*session_);
    session_->Send(kF10);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 3));
    ExpectCalendar(*session_, 1992, 3, 15);
    session_->Send(kPgUp);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 4));
    ExpectCalendar(*session_, 1992, 4, 0);
    session_->Send(kPgDn);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 3));
    ExpectCalendar(*session_, 1992, 3, 15);
    session_->Send(kPgDn);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 2));
    ExpectCalendar(*session_, 1992, 2, 0);
    EXPECT_TRUE(EscRestores(*session_, before));
  }

  // The calculator with a result, the calendar over it, each closed in
  // turn; and the other way round.
  void RunNested() {
    const Picture before = Take(*session_);
    session_->Send(kF9);
    ASSERT_TRUE(WaitForCalculator(*session_, "0"));
    session_->Send("6*7=");
    ASSERT_TRUE(WaitForCalculator(*session_, "42"));
    const Picture calculator = Take(*session_);
    // F9 inside the calculator opens no second one.
    session_->Send(kF9);
    session_->Settle(kStill, kPatience);
    EXPECT_TRUE(SameScreen(calculator.cells, session_->Snapshot(), 80)) << "F9 inside the calculator";
    session_->Send(kF10);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 3));
    ExpectCalendar(*session_, 1992, 3, 15);
    session_->Send(kPgUp);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 4));
    EXPECT_TRUE(EscRestores(*session_, calculator)) << "the calendar closed over the calculator";
    // The calculator goes on with its total.
    session_->Send("+8=");
    ASSERT_TRUE(WaitForCalculator(*session_, "50"));
    EXPECT_TRUE(EscRestores(*session_, before)) << "the calculator closed";

    session_->Send(kF10);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 3));
    session_->Send(kPgDn);
    ASSERT_TRUE(WaitForCalendar(*session_, 1992, 2));
    const Picture calendar = Take(*session_);
    session_->Send(kF10);
    session_->Settle(kStill, kPatience);
    EXPECT_TRUE(SameScreen(calendar.cells, session_->Snapshot(), 80)) << "F10 inside the calendar";
    session_->Send(kF9);
    ASSERT_TRUE(WaitForCalculator(*session_, "0"));
    ExpectCalculator(*session_, "0");
    EXPECT_TRUE(EscRestores(*session_, calendar)) << "the calculator closed over the calendar";
    EXPECT_TRUE(EscRestores(*session_, before)) << "the calendar closed";
  }

  std::unique_ptr<PtySession> session_;
};

TEST_F(AccessoriesTest, CalculatorAddsAndGivesTheScreenBack) {
  {
    SCOPED_TRACE("over the grid's prompt");
    RunCalculator();
  }
  SCOPED_TRACE("inside a field input");
  EnterFieldInput();
  RunCalculator();
  ExpectFieldInputGoesOn("XQYZ");
}

TEST_F(AccessoriesTest, CalendarPagesTheMonthsAndGivesTheScreenBack) {
  {
    SCOPED_TRACE("over the grid's prompt");
    RunCalendar();
  }
  SCOPED_TRACE("inside a field input");
  EnterFieldInput();
  RunCalendar();
  ExpectFieldInputGoesOn("XQYZ");
}

TEST_F(AccessoriesTest, NestedTheyCloseInTurnAndGiveTheScreenBack) {
  {
    SCOPED_TRACE("over the grid's prompt");
    RunNested();
  }
  SCOPED_TRACE("inside a field input");
  EnterFieldInput();
  RunNested();
  ExpectFieldInputGoesOn("XQYZ");
}

// The clock line is rewritten while either is open; when it closes, the
// rest of the screen is as it was and the clock shows the time again.
TEST(ClockLine, TicksOnWhileAnAccessoryIsOpen) {
  struct Case {
    const char* what;
    std::string key;
  };
  const Case cases[] = {{"calculator", kF9}, {"calendar", kF10}};
  auto clockText = [](const PtySession& session) { return session.Text(1, 62, 19); };
  // Both wait for the minute at once. A start slow enough to reach the
  // accessory after the minute changed waits for the next one.
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (std::size_t i = 0; i < std::size(cases); ++i) sessions.push_back(StartQuillworkAt("1992-03-15 10:20:54"));
  std::vector<Picture> before;
  std::vector<std::string> opened;  // the clock text once the accessory showed
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    PtySession& session = *sessions[i];
    ASSERT_TRUE(ReachFileSelection(session));
    ASSERT_TRUE(clockText(session).starts_with("Sun 15 Mar  10:2")) << session.Dump();
    before.push_back(Take(session));
    session.Send(cases[i].key);
    if (i == 0) {
      ASSERT_TRUE(WaitForCalculator(session, "0"));
    } else {
      ASSERT_TRUE(WaitForCalendar(session, 1992, 3));
    }
    opened.push_back(clockText(session));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    PtySession& session = *sessions[i];
    // A minute and a half: the next minute comes within one.
    ASSERT_TRUE(session.WaitUntil([&] { return clockText(session) != opened[i]; }, Millis(90000)))
        << session.Dump();
    session.Settle(kStill, kPatience);
    const std::string now = clockText(session);
    EXPECT_TRUE(now.starts_with("Sun 15 Mar  10:2") && now.ends_with("am")) << now;
    EXPECT_TRUE(CellsAre(session, 1, 1, kTitle, kTitleColour));
    if (i == 0) {
      ExpectCalculator(session, "0");
    } else {
      ExpectCalendar(session, 1992, 3, 15);
    }
    // The screen comes back as it was saved, the clock text with it, until
    // the next tick brings the time back.
    session.Send(kEsc);
    auto restDone = [&] {
      const std::vector<Cell> shown = session.Snapshot();
      return std::equal(shown.begin() + 80, shown.end(), before[i].cells.begin() + 80);
    };
    EXPECT_TRUE(session.WaitUntil(restDone, kPatience))
        << SameScreen(before[i].cells, session.Snapshot(), 80).message();
    session.Settle(kStill, kPatience);
    EXPECT_TRUE(SameCursor(before[i].cursor, session.Cursor()));
    EXPECT_TRUE(session.WaitUntil([&] { return clockText(session) == now; }, kPatience)) << session.Dump();
    EXPECT_TRUE(restDone());
  }
}

}  // namespace
}  // namespace qw::e2e
