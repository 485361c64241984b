// The cell grid and its cell-level operations.
#include "screen/text_screen.h"

#include <algorithm>

namespace {

constexpr std::int64_t kPresentIntervalMs = 30;
std::int64_t lastPresentMs = -kPresentIntervalMs;

std::uint16_t MakeCell(std::uint8_t ch, std::int16_t attribute) {
  return static_cast<std::uint16_t>(ch | ((attribute & 0xFF) << 8));
}

// The grid offset of (row, column), which may lie outside the grid.
long Offset(long row, long column) { return (row - 1) * qw::kColumns + (column - 1); }

bool InGrid(long offset) { return offset >= 0 && offset < qw::kCells; }

// Writes text linearly into a 2000-cell array, skipping cells outside it.
template <typename Cells>
void WriteCells(Cells& cells, const std::string& text, long row, long column,
                std::int16_t attribute) {
  long offset = Offset(row, column);
  for (unsigned char ch : text) {
    if (InGrid(offset)) cells[offset] = MakeCell(ch, attribute);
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
      if (row >= 1 && row <= qw::kRows && column >= 1 && column <= qw::kColumns) {
        visit(index, Offset(row, column));
      }
    }
  }
}

}  // namespace

std::int16_t TitleColour = 0;
std::int16_t WindowColour = 0;
std::int16_t HighlightColour = 0;
std::int16_t AlertColour = 0;
std::int16_t FieldColour = 0;
std::int16_t ListColour = 0;
std::string BackgroundChar;

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

void SetColourScheme() {
  MakeAttribute(15, 1, TitleColour);
  MakeAttribute(15, 1, WindowColour);
  MakeAttribute(14, 1, HighlightColour);
  MakeAttribute(12, 4, AlertColour);
  MakeAttribute(0, 6, FieldColour);
  MakeAttribute(15, 5, ListColour);
}

void MakeAttribute(std::int16_t fg, std::int16_t bg, std::int16_t& result) {
  int attribute = ((bg & 0x0F) << 4) | (fg & 0x0F);
  if (fg & 0x10) attribute |= 0x80;
  result = static_cast<std::int16_t>(attribute);
}

void VideoWrite(const std::string& text, std::int16_t row, std::int16_t column,
                std::int16_t attribute, std::int16_t /*page*/, bool /*fast*/) {
  if (text.empty()) return;
  WriteCells(Screen().frame.cells, text, row, column, attribute);
  qw::ScreenChanged();
}

void SaveRect(RectBuffer& buffer, std::int16_t top, std::int16_t left, std::int16_t bottom,
              std::int16_t right, std::int16_t /*page*/, bool /*fast*/) {
  std::int16_t count = 0;
  RectCells(top, left, bottom, right, count);
  if (count < 0) return;
  // Cells off the screen are kept as blanks, so a restore puts nothing there.
  buffer.assign(static_cast<std::size_t>(count), MakeCell(' ', 0x07));
  const auto& cells = Screen().frame.cells;
  // The count is capped at 16 bits: a huge rectangle fills only what it holds.
  ForRect(top, left, bottom, right, [&](long index, long offset) {
    if (index < static_cast<long>(buffer.size())) buffer[index] = cells[offset];
  });
}

void RestoreRect(const RectBuffer& buffer, std::int16_t top, std::int16_t left,
                 std::int16_t bottom, std::int16_t right, std::int16_t /*page*/, bool /*fast*/) {
  auto& cells = Screen().frame.cells;
  ForRect(top, left, bottom, right, [&](long index, long offset) {
    if (index < static_cast<long>(buffer.size())) cells[offset] = buffer[index];
  });
  qw::ScreenChanged();
}

void RectCells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t& result) {
  if (bottom < top || right < left) {
    result = -1;
    return;
  }
  long count = (long{bottom} - top + 1) * (long{right} - left + 1);
  result = static_cast<std::int16_t>(std::min<long>(count, INT16_MAX));
}

void ClearPage(PageBuffer& page, std::int16_t attribute) { page.fill(MakeCell(' ', attribute)); }

void PageWrite(PageBuffer& page, const std::string& text, std::int16_t row, std::int16_t column,
               std::int16_t attribute) {
  WriteCells(page, text, row, column, attribute);
}

void CopyPageToBuffer(const PageBuffer& page, std::int16_t top, std::int16_t left,
                      std::int16_t bottom, std::int16_t right, RectBuffer& buffer) {
  std::int16_t count = 0;
  RectCells(top, left, bottom, right, count);
  if (count < 0) return;
  buffer.assign(static_cast<std::size_t>(count), MakeCell(' ', 0x07));
  ForRect(top, left, bottom, right, [&](long index, long offset) {
    if (index < static_cast<long>(buffer.size())) buffer[index] = page[offset];
  });
}

void SetCursor(std::int16_t row, std::int16_t column) {
  auto& cursor = Screen().frame.cursor;
  cursor.row = row;
  cursor.column = column;
  qw::ScreenChanged();
}

void SetCursorShape(bool visible, std::int16_t start, std::int16_t stop) {
  auto& cursor = Screen().frame.cursor;
  cursor.visible = visible;
  cursor.start = start;
  cursor.stop = stop;
  qw::ScreenChanged();
}

std::int16_t CursorRow() { return static_cast<std::int16_t>(Screen().frame.cursor.row); }
std::int16_t CursorColumn() { return static_cast<std::int16_t>(Screen().frame.cursor.column); }

void SetTextColour(std::int16_t fg, std::int16_t bg) {
  Screen().textForeground = fg;
  Screen().textBackground = bg;
}

void CursorShape(bool& visible, std::int16_t& start, std::int16_t& stop) {
  const auto& cursor = Screen().frame.cursor;
  visible = cursor.visible;
  start = static_cast<std::int16_t>(cursor.start);
  stop = static_cast<std::int16_t>(cursor.stop);
}

void TextColour(std::int16_t& fg, std::int16_t& bg) {
  fg = Screen().textForeground;
  bg = Screen().textBackground;
}

void WriteText(const std::string& text) {
  auto& screen = Screen();
  std::int16_t attribute = 0;
  MakeAttribute(screen.textForeground, screen.textBackground, attribute);
  WriteCells(screen.frame.cells, text, screen.frame.cursor.row, screen.frame.cursor.column,
             attribute);
  screen.frame.cursor.column += static_cast<int>(text.size());
  qw::ScreenChanged();
}

std::uint8_t CellChar(std::int16_t row, std::int16_t column) {
  if (row < 1 || row > qw::kRows || column < 1 || column > qw::kColumns) return 0;
  return static_cast<std::uint8_t>(Screen().frame.cells[Offset(row, column)] & 0xFF);
}

std::uint8_t CellAttr(std::int16_t row, std::int16_t column) {
  if (row < 1 || row > qw::kRows || column < 1 || column > qw::kColumns) return 0;
  return static_cast<std::uint8_t>(Screen().frame.cells[Offset(row, column)] >> 8);
}

namespace qw {

void PresentScreen() {
  Platform& platform = CurrentPlatform();
  if (platform.display) platform.display->Present(Screen().frame);
  if (platform.clock) lastPresentMs = platform.clock->MonotonicMillis();
}

void ScreenChanged() {
  Platform& platform = CurrentPlatform();
  if (!platform.clock || !platform.display) return;
  if (platform.clock->MonotonicMillis() - lastPresentMs >= kPresentIntervalMs) PresentScreen();
}

void ResetScreen() {
  TextScreen& screen = Screen();
  screen.frame.cells.fill(MakeCell(' ', 0x07));
  screen.frame.cursor = CursorState{};
  screen.textForeground = 7;
  screen.textBackground = 0;
  BackgroundChar.clear();
  lastPresentMs = -kPresentIntervalMs;
}

}  // namespace qw
