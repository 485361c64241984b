// What the display sends for a new frame: the changed cells and whether the
// cursor changed, for pictures that differ in their characters, attributes
// or cursor alone, and after a repaint.
#include "platform/frame_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qw {
namespace {

// The index of (row, column), both counted from 1.
int At(int row, int column) { return (row - 1) * kColumns + column - 1; }

// A screen of grey-on-black text with a line on row 3 and the cursor there.
Frame Picture() {
  Frame frame;
  for (std::uint16_t& cell : frame.cells) cell = 0x0700 | ' ';
  const std::string text = "CUSTOMER FILE";
  for (std::size_t i = 0; i < text.size(); ++i) {
    frame.cells[At(3, 10 + static_cast<int>(i))] = 0x1F00 | static_cast<std::uint8_t>(text[i]);
  }
  frame.cursor = {3, 10, true, 6, 7};
  return frame;
}

std::vector<int> AllCells() {
  std::vector<int> all(kCells);
  for (int i = 0; i < kCells; ++i) all[i] = i;
  return all;
}

struct Case {
  const char* name;
  std::function<void(Frame&)> change;  // from the picture shown to the next
  bool repaint;
  std::vector<int> cells;
  bool cursor;
};

TEST(FrameChangesTest, SendsOnlyWhatDiffers) {
  const Case cases[] = {
      {"the same picture", [](Frame&) {}, false, {}, false},
      {"one character", [](Frame& f) { f.cells[At(3, 10)] = 0x1F00 | 'K'; }, false, {At(3, 10)}, false},
      {"an attribute alone", [](Frame& f) { f.cells[At(3, 12)] = 0x4C00 | 'S'; }, false, {At(3, 12)}, false},
      {"first and last cell", [](Frame& f) {
         f.cells[0] = 0x0700 | 'A';
         f.cells[kCells - 1] = 0x0700 | 'Z';
       }, false, {0, kCells - 1}, false},
      {"cells out of order of writing stay in screen order", [](Frame& f) {
         f.cells[At(25, 1)] = 0x0700 | 'b';
         f.cells[At(1, 80)] = 0x0700 | 'a';
       }, false, {At(1, 80), At(25, 1)}, false},
      {"a cell written back as it was", [](Frame& f) { f.cells[At(3, 10)] = 0x1F00 | 'C'; }, false, {}, false},
      {"the cursor moves", [](Frame& f) { f.cursor.column = 11; }, false, {}, true},
      {"the cursor hides", [](Frame& f) { f.cursor.visible = false; }, false, {}, true},
      {"the cursor's shape", [](Frame& f) { f.cursor.start = 0; }, false, {}, true},
      {"a cell and the cursor", [](Frame& f) {
         f.cells[At(3, 23)] = 0x1F00 | 'S';
         f.cursor.column = 24;
       }, false, {At(3, 23)}, true},
      {"repaint of the same picture", [](Frame&) {}, true, AllCells(), true},
  };
  for (const Case& c : cases) {
    const Frame shown = Picture();
    Frame next = shown;
    c.change(next);
    const FrameChanges changes = ChangesBetween(shown, next, c.repaint);
    EXPECT_EQ(changes.cells, c.cells) << c.name;
    EXPECT_EQ(changes.cursor, c.cursor) << c.name;
    EXPECT_EQ(changes.Any(), !c.cells.empty() || c.cursor) << c.name;
  }
}

// A whole new screen sends every cell that differs and no other.
TEST(FrameChangesTest, EveryDifferingCellOfAWholeNewScreen) {
  const Frame shown = Picture();
  Frame next = shown;
  std::vector<int> expected;
  for (int i = 0; i < kCells; i += 7) {
    next.cells[i] = static_cast<std::uint16_t>(next.cells[i] ^ 0x0101);
    expected.push_back(i);
  }
  EXPECT_EQ(ChangesBetween(shown, next, false).cells, expected);
  EXPECT_FALSE(ChangesBetween(shown, next, false).cursor);
}

}  // namespace
}  // namespace qw
