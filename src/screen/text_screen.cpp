// The cell grid and its cell-level operations.
#include "screen/text_screen.h"

#include <algorithm>

namespace qw {
namespace {

// Keeps the cell grid and text cursor of a Toolkit's frame, and off-screen pages in the same cell
// format. Text passes through WriteCells and rectangles through ForRect, and both drop positions
// outside the grid. Operations that change the frame finish in ScreenChanged, which sends it only
// once the interval since the last send has passed; a change made sooner stays in the frame until
// a later change or a PresentScreen call. Page operations touch only the caller's buffer and send
// nothing.
constexpr std::int64_t kPresentIntervalMs = 30;

// The mask keeps the attribute to one byte: 'A' (0x41) with attribute 0x1F gives 0x1F41.
std::uint16_t MakeCell(std::uint8_t ch, std::int16_t attribute) {
  return static_cast<std::uint16_t>(ch | ((attribute & 0xFF) << 8));
}

// The grid offset of (row, column), which may lie outside the grid.
long Offset(long row, long column) { return (row - 1) * kColumns + (column - 1); }

// Checks the linear position only, so a column outside 1 to 80 can pass as a cell of a
// neighbouring row: row 2, column 0 is offset 79, the last cell of row 1.
bool InGrid(long offset) { return offset >= 0 && offset < kCells; }

// Writes text linearly into a 2000-cell array, skipping cells outside it.
template <typename Cells>
void WriteCells(Cells& cells, const std::string& text, long row, long column,
                std::int16_t attribute) {
  long offset = Offset(row, column);
  for (unsigned char ch : text) {
    if (InGrid(offset)) cells[offset] = MakeCell(ch, attribute);
    // Skipped characters still count, so a text starting before the grid shows its tail in the
    // right place: "ABC" at row 1, column -1 puts C in the first cell.
    ++offset;
  }
}

// Calls visit(rectIndex, gridOffset) for every cell of a valid rectangle
// whose cell lies inside the grid, in rectangle-buffer order.
template <typename Visit>
void ForRect(long top, long left, long bottom, long right, Visit visit) {
  if (bottom < top || right < left) return;
  long index = 0;
  for (long row = top; row <= bottom; ++row) {
    for (long column = left; column <= right; ++column, ++index) {
      // Row and column are tested separately because column 81 of row 1 has offset 80, a valid
      // cell of row 2. The index advances for skipped cells too, which keeps buffer positions
      // aligned with the rectangle.
      if (row >= 1 && row <= kRows && column >= 1 && column <= kColumns) {
        visit(index, Offset(row, column));
      }
    }
  }
}

// The cells of a rectangle of `cells`; cells off the screen are kept as
// blanks, so a restore puts nothing there.
template <typename Cells>
RectBuffer CopyRect(const Cells& cells, std::int16_t top, std::int16_t left, std::int16_t bottom,
                    std::int16_t right) {
  const std::int16_t count = RectCells(top, left, bottom, right);
  // Must come before the cast to size_t, which would turn -1 into an enormous size.
  if (count < 0) return {};
  RectBuffer buffer(static_cast<std::size_t>(count), MakeCell(' ', 0x07));
  // The count is capped at 16 bits: a huge rectangle fills only what it holds.
  ForRect(top, left, bottom, right, [&](long index, long offset) {
    if (index < static_cast<long>(buffer.size())) buffer[index] = cells[offset];
  });
  return buffer;
}

}  // namespace

Toolkit::Toolkit(const Platform& platform) : platform(platform) {
  ResetScreen(*this);
  SetColourScheme(*this);
}

void ResetScreen(Toolkit& tk) {
  tk.screen.frame.cells.fill(MakeCell(' ', 0x07));
  tk.screen.frame.cursor = CursorState{};
  tk.screen.textForeground = 7;
  tk.screen.textBackground = 0;
  // One interval before zero, so that the first change is due even when the clock reads 0.
  tk.lastPresentMs = -kPresentIntervalMs;
}

void SetColourScheme(Toolkit& tk) {
  tk.TitleColour = MakeAttribute(15, 1);
  tk.WindowColour = MakeAttribute(15, 1);
  tk.HighlightColour = MakeAttribute(14, 1);
  tk.AlertColour = MakeAttribute(12, 4);
  tk.FieldColour = MakeAttribute(0, 6);
  tk.ListColour = MakeAttribute(15, 5);
}

std::int16_t MakeAttribute(std::int16_t fg, std::int16_t bg) {
  int attribute = ((bg & 0x0F) << 4) | (fg & 0x0F);
  // Blinking shares bit 7 with the top background bit: foreground 30 on background 1 gives 0x9E,
  // and so does foreground 14 on background 9.
  if (fg & 0x10) attribute |= 0x80;
  return static_cast<std::int16_t>(attribute);
}

void VideoWrite(Toolkit& tk, const std::string& text, std::int16_t row, std::int16_t column,
                std::int16_t attribute) {
  if (text.empty()) return;
  WriteCells(tk.screen.frame.cells, text, row, column, attribute);
  ScreenChanged(tk);
}

RectBuffer SaveRect(Toolkit& tk, std::int16_t top, std::int16_t left, std::int16_t bottom,
                    std::int16_t right) {
  return CopyRect(tk.screen.frame.cells, top, left, bottom, right);
}

void RestoreRect(Toolkit& tk, const RectBuffer& buffer, std::int16_t top, std::int16_t left,
                 std::int16_t bottom, std::int16_t right) {
  auto& cells = tk.screen.frame.cells;
  // Buffer cells are matched by position alone, so the rectangle must have the shape the buffer
  // was saved with.
  ForRect(top, left, bottom, right, [&](long index, long offset) {
    if (index < static_cast<long>(buffer.size())) cells[offset] = buffer[index];
  });
  ScreenChanged(tk);
}

std::int16_t RectCells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right) {
  if (bottom < top || right < left) return -1;
  long count = (long{bottom} - top + 1) * (long{right} - left + 1);
  // Without the cap a 200 by 200 rectangle, 40000 cells, would not fit the result; it gives 32767.
  return static_cast<std::int16_t>(std::min<long>(count, INT16_MAX));
}

void ClearPage(PageBuffer& page, std::int16_t attribute) { page.fill(MakeCell(' ', attribute)); }

void PageWrite(PageBuffer& page, const std::string& text, std::int16_t row, std::int16_t column,
               std::int16_t attribute) {
  WriteCells(page, text, row, column, attribute);
}

RectBuffer CopyPageToBuffer(const PageBuffer& page, std::int16_t top, std::int16_t left,
                            std::int16_t bottom, std::int16_t right) {
  return CopyRect(page, top, left, bottom, right);
}

void SetCursor(Toolkit& tk, std::int16_t row, std::int16_t column) {
  auto& cursor = tk.screen.frame.cursor;
  cursor.row = row;
  cursor.column = column;
  ScreenChanged(tk);
}

void SetCursorShape(Toolkit& tk, bool visible, std::int16_t start, std::int16_t stop) {
  auto& cursor = tk.screen.frame.cursor;
  cursor.visible = visible;
  cursor.start = start;
  cursor.stop = stop;
  ScreenChanged(tk);
}

std::int16_t CursorRow(const Toolkit& tk) { return static_cast<std::int16_t>(tk.screen.frame.cursor.row); }
std::int16_t CursorColumn(const Toolkit& tk) {
  return static_cast<std::int16_t>(tk.screen.frame.cursor.column);
}

void SetTextColour(Toolkit& tk, std::int16_t fg, std::int16_t bg) {
  tk.screen.textForeground = fg;
  tk.screen.textBackground = bg;
}

CursorLook CursorShape(const Toolkit& tk) {
  const auto& cursor = tk.screen.frame.cursor;
  return {cursor.visible, static_cast<std::int16_t>(cursor.start), static_cast<std::int16_t>(cursor.stop)};
}

TextColours TextColour(const Toolkit& tk) { return {tk.screen.textForeground, tk.screen.textBackground}; }

void WriteText(Toolkit& tk, const std::string& text) {
  auto& screen = tk.screen;
  const std::int16_t attribute = MakeAttribute(screen.textForeground, screen.textBackground);
  WriteCells(screen.frame.cells, text, screen.frame.cursor.row, screen.frame.cursor.column, attribute);
  // The column is not wrapped and the row stays: five characters from column 78 leave it at 83,
  // and the next text continues at column 3 of the row below.
  screen.frame.cursor.column += static_cast<int>(text.size());
  ScreenChanged(tk);
}

std::uint8_t CellChar(const Toolkit& tk, std::int16_t row, std::int16_t column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return 0;
  return static_cast<std::uint8_t>(tk.screen.frame.cells[Offset(row, column)] & 0xFF);
}

std::uint8_t CellAttr(const Toolkit& tk, std::int16_t row, std::int16_t column) {
  // An attribute of 0, black on black, gives the same answer as a position off the screen.
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return 0;
  return static_cast<std::uint8_t>(tk.screen.frame.cells[Offset(row, column)] >> 8);
}

void PresentScreen(Toolkit& tk) {
  if (tk.platform.display) tk.platform.display->Present(tk.screen.frame);
  // Read after the send, so the interval runs from its end.
  if (tk.platform.clock) tk.lastPresentMs = tk.platform.clock->MonotonicMillis();
}

void ScreenChanged(Toolkit& tk) {
  if (!tk.platform.clock || !tk.platform.display) return;
  // With the last send at 1000, a change at 1029 waits and one at 1030 is sent.
  if (tk.platform.clock->MonotonicMillis() - tk.lastPresentMs >= kPresentIntervalMs) PresentScreen(tk);
}

}  // namespace qw
