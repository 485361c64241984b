// Window size changes while the program waits for an answer: too small a
// window shows a one-line notice, and the full picture comes back when it
// grows; a larger one keeps the grid at the top left.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qw::e2e {
namespace {

// Resizes the terminal under a running session and compares the result with a picture taken at the
// start. SetUp waits for the first question before it stores that picture in full_, so the
// comparisons are against a screen that already has its status line. Both tests go back to 25 by
// 80 and need the very same cells again, and the first does so after each small size, so that no
// case starts from a notice.
class ResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = StartQuillwork("2025-06-02 10:20:05");
    ASSERT_TRUE(WaitForStatus(*session_, kFirstQuestion));
    full_ = session_->Snapshot();
  }
  bool ShowsShade() const {
    for (int row = 1; row <= session_->Rows(); ++row) {
      if (session_->RowText(row).find(Cp437Of(kShade)) != std::string::npos) return true;
    }
    return false;
  }
  bool BackToFull() {
    return session_->Rows() == 25 && session_->Columns() == 80 && session_->Snapshot() == full_;
  }

  std::unique_ptr<PtySession> session_;
  std::vector<Cell> full_;
};

struct SmallSize {
  int rows;
  int columns;
};

TEST_F(ResizeTest, TooSmallShowsANoticeAndGrowingBackRestoresThePicture) {
  // Short in both directions, then one column short, then one row short, so that each limit is
  // tested alone at its edge.
  const SmallSize sizes[] = {{20, 60}, {25, 79}, {24, 80}};
  for (const SmallSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    session_->Resize(size.rows, size.columns);
    // Both conditions are needed: a screen just cleared has no shade either, but its first row is
    // still blank.
    ASSERT_TRUE(session_->WaitUntil(
        [&] { return !ShowsShade() && session_->RowText(1) != std::string(size.columns, ' '); }, kPatience))
        << "no notice:\n"
        << session_->Dump();
    session_->Settle(kStill, kPatience);
    // One line of text, nothing of the grid.
    EXPECT_NE(session_->RowText(1).find("80"), std::string::npos) << session_->Dump();
    for (int row = 2; row <= size.rows; ++row) {
      EXPECT_EQ(session_->RowText(row), std::string(size.columns, ' ')) << "row " << row << "\n" << session_->Dump();
    }

    session_->Resize(25, 80);
    EXPECT_TRUE(session_->WaitUntil([&] { return BackToFull(); }, kPatience))
        << SameScreen(full_, session_->Snapshot(), 80).message() << "\n"
        << session_->Dump();
  }
}

TEST_F(ResizeTest, GrowingKeepsTheGridAtTheTopLeft) {
  session_->Resize(30, 100);
  const auto grid = [&] {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // full_ holds rows of 80 cells whatever the width is now: row 2, column 1 is index 80, and
        // row 25, column 80 is index 1999.
        if (!(session_->At(row, column) == full_[static_cast<std::size_t>((row - 1) * 80 + column - 1)])) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(session_->WaitUntil(grid, kPatience)) << session_->Dump();
  session_->Settle(kStill, kPatience);
  // The wait ends at the first match, so the grid is compared again in case later output moved it.
  EXPECT_TRUE(grid()) << session_->Dump();
  for (int row = 1; row <= 30; ++row) {
    // Rows 1 to 25 are checked from column 81, 20 blanks; rows 26 to 30 lie below the grid and are
    // checked whole, 100 blanks.
    const int from = row <= 25 ? 81 : 1;
    EXPECT_TRUE(CellsAre(*session_, row, from, std::string(101 - from, ' '), -1)) << "row " << row;
  }
  session_->Resize(25, 80);
  EXPECT_TRUE(session_->WaitUntil([&] { return BackToFull(); }, kPatience))
      << SameScreen(full_, session_->Snapshot(), 80).message();
}

}  // namespace
}  // namespace qw::e2e
