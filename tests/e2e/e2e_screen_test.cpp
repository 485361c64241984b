// What the running program shows in a real terminal: the title line with its
// date text, the shaded work area with the banner, the ticking clock and what
// a tick sends, a message box and the screen after it, the cursor of the
// field editor, other window sizes and an eight-colour terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "e2e_support.h"

namespace qw::e2e {
namespace {

using Steady = std::chrono::steady_clock;

struct TitleCase {
  const char* dateTime;
  const char* dateText;
};

TEST(TitleLine, ShowsTheTitleAndTheDateTextEndingInColumn80) {
  const TitleCase cases[] = {
      {"2026-01-05 14:05:10", "Mon 5 Jan  14:05pm"},    // one-digit day: 18 characters
      {"2024-12-20 19:58:10", "Fri 20 Dec  19:58pm"},   // two-digit day: 19 characters
      {"2025-03-07 09:30:10", "Fri 7 Mar  09:30am"},
      {"2025-03-17 12:00:10", "Mon 17 Mar  12:00pm"},  // noon and after: pm, 24-hour digits
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.dateTime);
    auto session = StartQuillwork(c.dateTime);
    ASSERT_TRUE(WaitForStatus(*session, "Please Wait....."));
    ExpectApplicationScreen(*session, c.dateText, "Please Wait.....");
  }
}

TEST(StartScreen, ShadesTheWorkAreaAndShowsTheStatusLine) {
  auto session = StartQuillwork("2025-06-02 10:20:05");
  ASSERT_TRUE(WaitForStatus(*session, kFirstQuestion));
  ExpectApplicationScreen(*session, "Mon 2 Jun  10:20am", kFirstQuestion);
  EXPECT_EQ(session->RowText(25), std::string(80, ' '));
  EXPECT_TRUE(session->AltScreen());
  EXPECT_FALSE(session->Cursor().visible);
}

struct TickCase {
  const char* dateTime;
  const char* before;
  const char* after;
  char column62After;  // a shorter text leaves the old character there
};

// The first question arms the three-second clock, about a second after the
// start: a tick falls after the minute has changed. The start is seven
// seconds before it, so that a loaded machine still shows the first
// question within the old minute.
TEST(ClockLine, MovesOnToTheNextMinuteSendingOnlyTheChangedCells) {
  const TickCase cases[] = {
      {"2024-12-20 19:58:53", "Fri 20 Dec  19:58pm", "Fri 20 Dec  19:59pm", 'F'},
      {"2025-12-31 23:59:53", "Wed 31 Dec  23:59pm", "Thu 1 Jan  00:00am", 'W'},
  };
  // Both run at once: each waits for a tick.
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (const TickCase& c : cases) sessions.push_back(StartQuillwork(c.dateTime));
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(cases[i].dateTime);
    PtySession& session = *sessions[i];
    ASSERT_TRUE(WaitForStatus(session, kFirstQuestion));
    const std::string before = cases[i].before;
    ASSERT_TRUE(CellsAre(session, 1, 81 - static_cast<int>(before.size()), before, kTitleColour));
    marks.push_back(session.Output().size());
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const TickCase& c = cases[i];
    PtySession& session = *sessions[i];
    SCOPED_TRACE(c.dateTime);
    const std::string after = c.after;
    const int start = 81 - static_cast<int>(after.size());
    ASSERT_TRUE(session.WaitUntil([&] { return session.Text(1, start, static_cast<int>(after.size())) == after; },
                                  kPatience))
        << "the clock line did not move on:\n"
        << session.Dump();
    session.Settle(kStill, kPatience);
    EXPECT_TRUE(CellsAre(session, 1, start, after, kTitleColour));
    EXPECT_TRUE(CellsAre(session, 1, 62, std::string(1, c.column62After), kTitleColour));
    EXPECT_TRUE(CellsAre(session, 1, 1, kTitle, kTitleColour)) << "the tick touched more than the clock line";
    EXPECT_TRUE(CellsAre(session, 2, 1, Repeat(kShade, 80), kTitleColour));
    // A tick rewrites 19 cells of the grid; the terminal gets only those
    // that changed, not a repaint.
    const std::string tick = session.OutputSince(marks[i]);
    EXPECT_GT(marks[i], 4000u) << "the first picture should be a full paint";
    EXPECT_LT(tick.size(), 300u) << Escaped(tick);
  }
}

// A description that is already stored ("X$File" is one of the seeded
// definitions) is refused with a box of one second, after which the file
// selection is drawn again. "FILE ALREADY EXISTS !!!" has 23 characters, so
// the interior is row 12, columns 29 to 51.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = StartQuillwork("2025-06-02 10:20:05");
    ASSERT_TRUE(ReachFileSelection(*session_));
    selection_ = session_->Snapshot();
    ASSERT_TRUE(OpenDescriptionEntry(*session_));
  }
  bool BoxShown() const { return session_->At(12, 28).code == CodeOf("║") && session_->At(12, 29).code == 'F'; }
  bool BackToSelection() const { return session_->Snapshot() == selection_; }

  std::unique_ptr<PtySession> session_;
  std::vector<Cell> selection_;
};

TEST_F(MessageBoxTest, ShowsTheErrorInADoubleFrameForOneSecond) {
  const std::string text = "FILE ALREADY EXISTS !!!";
  const int bells = session_->Bells();
  // Timed from before the box can show, so that a test kept waiting for the
  // processor makes the time seen longer, never shorter.
  const auto sent = Steady::now();
  session_->Send("X$File\r");
  ASSERT_TRUE(session_->WaitUntil([&] { return BoxShown(); }, kPatience)) << session_->Dump();
  session_->Settle(kStill, Millis(500));

  EXPECT_TRUE(CellsAre(*session_, 11, 28, "╔[", kAlertColour));
  EXPECT_TRUE(CellsAre(*session_, 11, 30, "Error!", 0x40)) << "the title is black on red";
  EXPECT_TRUE(CellsAre(*session_, 11, 36, "]═══════════════╗", kAlertColour));
  EXPECT_TRUE(CellsAre(*session_, 12, 28, "║" + text + "║", kAlertColour));
  EXPECT_TRUE(CellsAre(*session_, 13, 28, "╚═══════════════════════╝", kAlertColour));
  // Around the frame the editor's window is untouched.
  for (int row = 11; row <= 13; ++row) {
    EXPECT_TRUE(CellsAre(*session_, row, 27, " ", kTitleColour));
    EXPECT_TRUE(CellsAre(*session_, row, 53, " ", kTitleColour));
  }
  EXPECT_TRUE(CellsAre(*session_, 10, 27, std::string(27, ' '), kTitleColour));
  EXPECT_TRUE(CellsAre(*session_, 14, 27, std::string(27, ' '), kTitleColour));
  EXPECT_GT(session_->Bells(), bells) << "the error tone rings the bell";

  // One second of the running clock, then the selection as it was at first.
  ASSERT_TRUE(session_->WaitUntil([&] { return BackToSelection(); }, kPatience))
      << SameScreen(selection_, session_->Snapshot(), 80).message() << "\n"
      << session_->Dump();
  EXPECT_GE(Steady::now() - sent, Millis(700)) << "the box closed well before one second";
  session_->Settle(kStill, kPatience);
  EXPECT_TRUE(SameScreen(selection_, session_->Snapshot(), 80));
}

TEST_F(MessageBoxTest, KeysTypedWhileItShowsAreDropped) {
  session_->Send("X$File\r");
  ASSERT_TRUE(session_->WaitUntil([&] { return BoxShown(); }, kPatience)) << session_->Dump();
  // Two Down arrows: kept, they would move the selection's highlight.
  session_->Send("\x1b[B\x1b[B");
  ASSERT_TRUE(session_->WaitUntil([&] { return BackToSelection(); }, kPatience))
      << SameScreen(selection_, session_->Snapshot(), 80).message();
  session_->Settle(Millis(300), kPatience);
  EXPECT_TRUE(SameScreen(selection_, session_->Snapshot(), 80)) << session_->Dump();
}

// The field editor shows the cursor where it types: an underline while it
// overwrites, a block while it inserts; elsewhere the cursor is hidden.
TEST(Cursor, ShowsWhereTheFieldEditorTypesInItsModeShape) {
  auto session = StartQuillwork("2025-06-02 10:20:05");
  ASSERT_TRUE(ReachFileSelection(*session));
  EXPECT_FALSE(session->Cursor().visible);
  ASSERT_TRUE(OpenDescriptionEntry(*session));
  CursorInfo cursor = session->Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 12);
  EXPECT_EQ(cursor.shape, CursorShape::kUnderline);

  session->Send("AB");
  ASSERT_TRUE(session->WaitUntil([&] { return session->Text(4, 12, 2) == "AB"; }, kPatience)) << session->Dump();
  session->Settle(kStill, Millis(500));
  EXPECT_EQ(session->Cursor().column, 14);

  session->Send("\x1b[2~");  // Ins
  ASSERT_TRUE(session->WaitUntil([&] { return session->Cursor().shape == CursorShape::kBlock; }, kPatience))
      << "still no block cursor";
  EXPECT_TRUE(session->Cursor().visible);
  EXPECT_EQ(session->Cursor().column, 14);

  session->Send("\x1b");  // leaves the entry for a new selection
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
  EXPECT_FALSE(session->Cursor().visible);
}

TEST(LargerTerminal, ShowsTheGridAtTheTopLeftAndLeavesTheRestBlank) {
  SessionOptions options;
  options.rows = 30;
  options.columns = 100;
  auto session = StartQuillwork("2025-06-02 10:20:05", options);
  ASSERT_TRUE(WaitForStatus(*session, kFirstQuestion));
  ExpectApplicationScreen(*session, "Mon 2 Jun  10:20am", kFirstQuestion);
  for (int row = 1; row <= 30; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const int from = row <= 25 ? 81 : 1;
    EXPECT_TRUE(CellsAre(*session, row, from, std::string(101 - from, ' '), -1));
  }
}

struct ColourCase {
  const char* what;
  int row;
  int column;
  const char* shows;  // the glyph
  int fg;
  bool bold;
  int bg;
};

TEST(EightColourTerminal, ShowsBrightForegroundsAsBold) {
  SessionOptions options;
  options.term = "linux";
  auto session = StartQuillwork("2025-06-02 10:20:05", options);
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenDescriptionEntry(*session));
  session->Send("X$File\r");
  ASSERT_TRUE(session->WaitUntil([&] { return session->At(12, 28).code == CodeOf("║"); }, kPatience))
      << session->Dump();
  session->Settle(kStill, Millis(500));
  const ColourCase cases[] = {
      {"title, bright white on blue", 1, 1, "Q", 7, true, 1},
      {"shade", 2, 1, "░", 7, true, 1},
      {"window frame", 3, 3, "╔", 7, true, 1},
      {"heading, yellow on blue", 4, 5, "F", 6, true, 1},
      {"box frame, light red on red", 12, 28, "║", 4, true, 4},
      {"box text", 12, 29, "F", 4, true, 4},
      {"box title, black on red", 11, 30, "E", 0, false, 4},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Cell cell = session->At(c.row, c.column);
    EXPECT_EQ(cell.code, CodeOf(c.shows)) << Describe(cell);
    EXPECT_EQ(cell.fg, c.fg) << Describe(cell);
    EXPECT_EQ(cell.bold, c.bold) << Describe(cell);
    EXPECT_EQ(cell.bg, c.bg) << Describe(cell);
    EXPECT_FALSE(cell.blink) << Describe(cell);
  }
}

}  // namespace
}  // namespace qw::e2e
