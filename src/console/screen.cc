#include "console/screen.h"

#include <cmath>
#include <cstdio>

#include "base/errors.h"

namespace dorvale {

Screen::Screen() { ClearScreen(); }

void Screen::ClearScreen() {
  for (int r = 1; r <= kRows; ++r) BlankRow(r);
  row_ = 1;
  col_ = 1;
  pending_ = false;
  ++changes_;
}

void Screen::SetCursor(std::optional<int> row, std::optional<int> column, std::optional<bool> visible,
                       std::optional<int> startLine) {
  int newRow = row.value_or(row_);
  int newCol = column.value_or(col_);
  int maxRow = keyDisplay_ ? kRows - 1 : kRows;
  if (newRow < 1 || newRow > maxRow || newCol < 1 || newCol > kCols)
    throw BasicError(kIllegalFunctionCall, "cursor position");
  if (startLine && (*startLine < 0 || *startLine > 31))
    throw BasicError(kIllegalFunctionCall, "cursor shape");
  if (row || column) {
    row_ = newRow;
    col_ = newCol;
    pending_ = false;
  }
  if (visible) cursorVisible_ = *visible;
  if (startLine) cursorStart_ = *startLine;
  ++changes_;
}

void Screen::SetColors(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    throw BasicError(kIllegalFunctionCall, "colour");
  fg_ = static_cast<std::uint8_t>(foreground);
  bg_ = static_cast<std::uint8_t>(background);
}

int Screen::CursorRow() const {
  if (!pending_) return row_;
  return row_ >= kBottomLine ? kBottomLine : row_ + 1;
}

int Screen::CursorColumn() const { return pending_ ? 1 : col_; }

void Screen::PrintText(std::string_view text, PrintEnd end) {
  int col = CursorColumn();
  if (col != 1 && col - 1 + static_cast<int>(text.size()) > kCols) LineEnd();
  for (char c : text) PutChar(static_cast<std::uint8_t>(c));
  if (end == PrintEnd::kLineEnd) LineEnd();
  if (end == PrintEnd::kNextZone) NextZone();
}

void Screen::PrintNumber(double value, PrintEnd end) { PrintText(FormatNumber(value), end); }

void Screen::PutChar(std::uint8_t c) {
  ++changes_;
  switch (c) {
    case 7: ++bells_; return;
    case 9:
      do WriteGlyph(' ');
      while (!pending_ && (col_ - 1) % 8 != 0);
      return;
    case 10:
    case 13: LineEnd(); return;
    case 11:
      row_ = 1;
      col_ = 1;
      pending_ = false;
      return;
    case 12:
      for (int r = 1; r <= kBottomLine; ++r) BlankRow(r);
      row_ = 1;
      col_ = 1;
      pending_ = false;
      return;
    case 28:
      if (pending_) return;
      if (col_ < kCols) ++col_;
      return;
    case 29:
      if (pending_)
        pending_ = false;
      else if (col_ > 1)
        --col_;
      return;
    case 30:
      if (row_ > 1) --row_;
      return;
    case 31:
      if (row_ < kBottomLine) ++row_;
      return;
    default: WriteGlyph(c);
  }
}

void Screen::LineEnd() {
  pending_ = false;
  if (row_ < kBottomLine) {
    ++row_;
  } else {
    ScrollRegionUp();
    row_ = kBottomLine;
  }
  col_ = 1;
  ++changes_;
}

std::string Screen::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text.push_back(static_cast<char>(cell.ch));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Writes a character that has a glyph at the cursor and steps past it.
void Screen::WriteGlyph(std::uint8_t c) {
  if (pending_) LineEnd();
  cells_[row_ - 1][col_ - 1] = Cell{c, fg_, bg_};
  if (col_ == kCols)
    pending_ = true;
  else
    ++col_;
}

// Moves rows 2 to 24 up one row and blanks row 24.
void Screen::ScrollRegionUp() {
  for (int r = 1; r < kBottomLine; ++r) cells_[r - 1] = cells_[r];
  BlankRow(kBottomLine);
  ++scrolls_;
}

// Fills a row with blanks in the colours in force.
void Screen::BlankRow(int row) { cells_[row - 1].fill(Cell{' ', fg_, bg_}); }

// Moves to the next 14-column print zone, or to the next row when the zone
// and one more would not fit.
void Screen::NextZone() {
  int col = CursorColumn();
  int blanks = kZoneWidth - (col - 1) % kZoneWidth;
  if (col - 1 + blanks + kZoneWidth <= kCols) {
    for (int i = 0; i < blanks; ++i) PutChar(' ');
  } else if (col != 1) {
    LineEnd();
  }
}

std::string FormatNumber(double value) {
  std::string digits;
  double magnitude = std::fabs(value);
  char buf[64];
  if (magnitude == std::floor(magnitude) && magnitude < 1e16) {
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
    digits = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.7G", magnitude);
    digits = buf;
    if (digits.find('E') == std::string::npos && digits.find('.') != std::string::npos) {
      while (digits.back() == '0') digits.pop_back();
      if (digits.back() == '.') digits.pop_back();
    }
    if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);
  }
  return std::string(value < 0 ? "-" : " ") + digits + " ";
}

}  // namespace dorvale
