// The emulator: a byte-at-a-time parser (ground, escape, control sequence,
// string) over two grids, the main and the alternate screen.
#include "support/vt_screen.h"

#include <algorithm>
#include <utility>

#include "base/cp437.h"

namespace dorvale::testing {

VtScreen::VtScreen(int rows, int columns) : VtScreen(rows, columns, Quirks{}) {}

VtScreen::VtScreen(int rows, int columns, Quirks quirks) : rows_(rows), columns_(columns), quirks_(quirks) {
  Reset();
}

void VtScreen::Feed(std::string_view bytes) {
  for (char c : bytes) Byte(static_cast<unsigned char>(c));
}

void VtScreen::Resize(int rows, int columns) {
  for (Grid* grid : {&mainGrid_, &alternateGrid_}) {
    grid->resize(rows, std::vector<Cell>(columns));
    for (auto& row : *grid) row.resize(columns);
  }
  rows_ = rows;
  columns_ = columns;
  top_ = 0;
  bottom_ = rows - 1;
  MoveTo(row_, column_);
}

std::string VtScreen::RowText(int r) const {
  std::string text;
  for (const Cell& cell : Active().at(r - 1)) AppendUtf8(text, cell.ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string VtScreen::ReverseMarks(int r) const {
  std::string marks;
  for (int c = 1; c <= columns_; ++c) marks += LookAt(r, c).bg == 7 ? 'r' : '.';
  return marks;
}

VtScreen::Look VtScreen::LookAt(int r, int c) const {
  const Pen& pen = Active().at(r - 1).at(c - 1).pen;
  int fg = pen.fg < 0 ? 7 : pen.fg, bg = pen.bg < 0 ? 0 : pen.bg;
  if (pen.reverse) std::swap(fg, bg);
  return Look{fg, bg, pen.bold, pen.blink};
}

// Advances the parser by one byte.
void VtScreen::Byte(unsigned char b) {
  if (utf8Left_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_ = (utf8_ << 6) | (b & 0x3F);
      if (--utf8Left_ == 0) Print(utf8_);
      return;
    }
    utf8Left_ = 0;
    Print(U'\uFFFD');
  }
  switch (state_) {
    case State::kGround:
      if (b == 0x1B)
        state_ = State::kEscape;
      else if (b < 0x20)
        Control(b);
      else if (b < 0x7F)
        Print(b);
      else if ((b & 0xE0) == 0xC0)
        utf8_ = b & 0x1F, utf8Left_ = 1;
      else if ((b & 0xF0) == 0xE0)
        utf8_ = b & 0x0F, utf8Left_ = 2;
      else if ((b & 0xF8) == 0xF0)
        utf8_ = b & 0x07, utf8Left_ = 3;
      else if (b != 0x7F)
        Print(U'\uFFFD');
      return;
    case State::kEscape: Escape(b); return;
    case State::kEscapeSkipOne: state_ = State::kGround; return;
    case State::kCsi:
      if (b == 0x1B)
        state_ = State::kEscape;
      else if (b < 0x20)
        Control(b);
      else
        CsiByte(b);
      return;
    case State::kString:
      if (b == 0x07) state_ = State::kGround;
      if (b == 0x1B) state_ = State::kStringEscape;
      return;
    case State::kStringEscape: state_ = State::kGround; return;
  }
}

// Acts on a C0 control character.
void VtScreen::Control(unsigned char b) {
  switch (b) {
    case 0x07: ++bells_; break;
    case 0x08: MoveTo(row_, column_ - 1); break;
    case 0x09: MoveTo(row_, (column_ / 8 + 1) * 8); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: LineFeed(); break;
    case 0x0D: MoveTo(row_, 0); break;
    default: break;  // shifts between character sets and the rest: nothing to show
  }
}

// Acts on the byte after ESC.
void VtScreen::Escape(unsigned char b) {
  state_ = State::kGround;
  switch (b) {
    case '[':
      state_ = State::kCsi;
      csi_.clear();
      break;
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X': state_ = State::kString; break;
    case '(':
    case ')':
    case '*':
    case '+':
    case '#':
    case '%':
    case ' ': state_ = State::kEscapeSkipOne; break;
    case '7': SaveCursor(); break;
    case '8': RestoreCursor(); break;
    case 'D': LineFeed(); break;
    case 'E':
      MoveTo(row_, 0);
      LineFeed();
      break;
    case 'M': ReverseIndex(); break;
    case 'c': Reset(); break;
    default: break;  // keypad modes, tab stops
  }
}

// Collects a control sequence until its final byte.
void VtScreen::CsiByte(unsigned char b) {
  if (b < 0x40 || b > 0x7E) {
    csi_ += static_cast<char>(b);
    return;
  }
  state_ = State::kGround;
  Csi(static_cast<char>(b));
}

// Returns parameter `i` of the sequence, or `fallback` when it was left out.
int VtScreen::Param(std::size_t i, int fallback) const {
  return i < params_.size() && params_[i] >= 0 ? params_[i] : fallback;
}

// Carries out a complete control sequence.
void VtScreen::Csi(char final) {
  char prefix =
      !csi_.empty() && std::string_view("?<=>").find(csi_[0]) != std::string_view::npos ? csi_[0] : 0;
  std::string intermediates;
  params_.assign(1, -1);
  for (char c : csi_.substr(prefix ? 1 : 0)) {
    if (c >= '0' && c <= '9')
      params_.back() = std::max(params_.back(), 0) * 10 + (c - '0');
    else if (c == ';' || c == ':')
      params_.push_back(-1);
    else if (c >= 0x20 && c <= 0x2F)
      intermediates += c;
  }
  if (!intermediates.empty()) {
    if (intermediates == "!" && final == 'p') SoftReset();
    return;
  }
  if (prefix == '?' && (final == 'h' || final == 'l')) {
    for (int p : params_) PrivateMode(p, final == 'h');
    return;
  }
  if (prefix) return;
  int n = std::max(1, Param(0, 1));
  Grid& grid = Active();
  auto& line = grid[row_];
  switch (final) {
    case '@':
      line.insert(line.begin() + column_, std::min(n, columns_ - column_), Blank());
      line.resize(columns_);
      wrapPending_ = false;
      break;
    case 'A': MoveTo(std::max(row_ - n, row_ >= top_ ? top_ : 0), column_); break;
    case 'B': MoveTo(std::min(row_ + n, row_ <= bottom_ ? bottom_ : rows_ - 1), column_); break;
    case 'C': MoveTo(row_, column_ + n); break;
    case 'D': MoveTo(row_, column_ - n); break;
    case 'E': MoveTo(row_ + n, 0); break;
    case 'F': MoveTo(row_ - n, 0); break;
    case 'G':
    case '`': MoveTo(row_, n - 1); break;
    case 'H':
    case 'f': MoveTo(n - 1, std::max(1, Param(1, 1)) - 1); break;
    case 'I': MoveTo(row_, (column_ / 8 + n) * 8); break;
    case 'Z': MoveTo(row_, ((column_ + 7) / 8 - n) * 8); break;
    case 'J': EraseDisplay(Param(0, 0)); break;
    case 'K': {
      int how = Param(0, 0);
      EraseCells(row_, how == 0 ? column_ : 0, how == 1 ? column_ : columns_ - 1);
      break;
    }
    case 'L':
      if (row_ >= top_ && row_ <= bottom_) ScrollDown(row_, bottom_, n), MoveTo(row_, 0);
      break;
    case 'M':
      if (row_ >= top_ && row_ <= bottom_) ScrollUp(row_, bottom_, n), MoveTo(row_, 0);
      break;
    case 'P':
      line.erase(line.begin() + column_, line.begin() + column_ + std::min(n, columns_ - column_));
      line.resize(columns_, Blank());
      wrapPending_ = false;
      break;
    case 'S': ScrollUp(top_, bottom_, n); break;
    case 'T':
      if (params_.size() == 1) ScrollDown(top_, bottom_, n);
      break;
    case 'X': EraseCells(row_, column_, column_ + n - 1); break;
    case 'b':
      for (int i = 0; i < n; ++i) Print(lastPrinted_);
      break;
    case 'd': MoveTo(n - 1, column_); break;
    case 'm': Sgr(); break;
    case 'r': {
      int top = std::max(1, Param(0, 1)) - 1, bottom = std::min(Param(1, rows_), rows_) - 1;
      if (top < bottom) top_ = top, bottom_ = bottom;
      MoveTo(0, 0);
      break;
    }
    case 'h':
    case 'l':
      if (Param(0, 0) == 4) insert_ = final == 'h';
      break;
    case 's': SaveCursor(); break;
    case 'u': RestoreCursor(); break;
    default: break;  // reports, window operations, tab stops, cursor styles
  }
}

// Sets or resets a DEC private mode.
void VtScreen::PrivateMode(int mode, bool on) {
  switch (mode) {
    case 7: autowrap_ = on; break;
    case 25: cursorVisible_ = on; break;
    case 47:
    case 1047:
    case 1049:
      if (on == alternate_) break;
      if (on && mode == 1049) SaveCursor();
      alternate_ = on;
      if (on) alternateGrid_.assign(rows_, std::vector<Cell>(columns_));
      if (!on && mode == 1049) RestoreCursor();
      break;
    default: break;
  }
}

// Applies a Select Graphic Rendition sequence to the pen.
void VtScreen::Sgr() {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    int p = std::max(params_[i], 0);
    int tens = p / 10, colour = p % 10;
    if (colour < 8 && (tens == 3 || tens == 9)) pen_.fg = colour + (tens == 9 ? 8 : 0);
    if (colour < 8 && (tens == 4 || tens == 10)) pen_.bg = colour + (tens == 10 ? 8 : 0);
    switch (p) {
      case 0: pen_ = Pen{}; break;
      case 1:
      case 21:
      case 22: pen_.bold = p == 1; break;
      case 5:
      case 25: pen_.blink = p == 5; break;
      case 7:
      case 27: pen_.reverse = p == 7; break;
      case 39: pen_.fg = -1; break;
      case 49: pen_.bg = -1; break;
      case 38:
      case 48: {
        int& target = p == 38 ? pen_.fg : pen_.bg;
        bool indexed = Param(i + 1, 0) == 5;
        target = indexed ? Param(i + 2, 0) : -1;  // a direct colour is none of ours
        i += indexed ? 2 : 4;
        break;
      }
      default: break;
    }
  }
}

// Writes one character at the cursor, wrapping first when the last column
// was written before.
void VtScreen::Print(char32_t c) {
  if (wrapPending_ && autowrap_) {
    column_ = 0;
    LineFeed();
  }
  wrapPending_ = false;
  auto& line = Active()[row_];
  if (insert_) {
    line.insert(line.begin() + column_, Cell{});
    line.resize(columns_);
  }
  line[column_] = Cell{c, pen_};
  lastPrinted_ = c;
  if (column_ < columns_ - 1) {
    ++column_;
  } else if (autowrap_ && quirks_.pendingWrap) {
    wrapPending_ = true;
  } else if (autowrap_) {
    column_ = 0;
    LineFeed();
  }
}

// Returns an erased cell: blank, in the current background (as xterm's
// back colour erase does) or in the default colours.
VtScreen::Cell VtScreen::Blank() const {
  Cell blank;
  if (!quirks_.colourErase) return blank;
  blank.pen.fg = pen_.fg;
  blank.pen.bg = pen_.bg;
  return blank;
}

// Remembers the cursor and the pen.
void VtScreen::SaveCursor() { saved_ = {row_, column_, pen_}; }

// Goes back to the cursor and pen remembered.
void VtScreen::RestoreCursor() {
  pen_ = saved_.pen;
  MoveTo(saved_.row, saved_.column);
}

// Moves the cursor, kept on the screen.
void VtScreen::MoveTo(int row, int column) {
  row_ = std::clamp(row, 0, rows_ - 1);
  column_ = std::clamp(column, 0, columns_ - 1);
  wrapPending_ = false;
}

// Steps down a row, scrolling the region at its bottom.
void VtScreen::LineFeed() {
  wrapPending_ = false;
  if (row_ == bottom_)
    ScrollUp(top_, bottom_, 1);
  else if (row_ < rows_ - 1)
    ++row_;
}

// Steps up a row, scrolling the region down at its top.
void VtScreen::ReverseIndex() {
  wrapPending_ = false;
  if (row_ == top_)
    ScrollDown(top_, bottom_, 1);
  else if (row_ > 0)
    --row_;
}

// Moves rows top to bottom up by n, blanking the rows freed.
void VtScreen::ScrollUp(int top, int bottom, int n) {
  Grid& grid = Active();
  n = std::min(n, bottom - top + 1);
  std::move(grid.begin() + top + n, grid.begin() + bottom + 1, grid.begin() + top);
  for (int r = bottom - n + 1; r <= bottom; ++r) grid[r].assign(columns_, Blank());
}

// Moves rows top to bottom down by n, blanking the rows freed.
void VtScreen::ScrollDown(int top, int bottom, int n) {
  Grid& grid = Active();
  n = std::min(n, bottom - top + 1);
  std::move_backward(grid.begin() + top, grid.begin() + bottom + 1 - n, grid.begin() + bottom + 1);
  for (int r = top; r < top + n; ++r) grid[r].assign(columns_, Blank());
}

// Blanks columns from to `to` of a row.
void VtScreen::EraseCells(int row, int from, int to) {
  auto& line = Active()[row];
  for (int c = std::max(from, 0); c <= std::min(to, columns_ - 1); ++c) line[c] = Blank();
  wrapPending_ = false;
}

// Blanks below the cursor (0), above it (1) or everything.
void VtScreen::EraseDisplay(int how) {
  if (how == 0) {
    EraseCells(row_, column_, columns_ - 1);
    for (int r = row_ + 1; r < rows_; ++r) EraseCells(r, 0, columns_ - 1);
  } else if (how == 1) {
    for (int r = 0; r < row_; ++r) EraseCells(r, 0, columns_ - 1);
    EraseCells(row_, 0, column_);
  } else {
    for (int r = 0; r < rows_; ++r) EraseCells(r, 0, columns_ - 1);
  }
}

// Goes back to the modes of a terminal just opened, keeping what it shows.
void VtScreen::SoftReset() {
  autowrap_ = true;
  insert_ = false;
  cursorVisible_ = true;
  top_ = 0;
  bottom_ = rows_ - 1;
  pen_ = Pen{};
  saved_ = Saved{};
}

// Goes back to the state of a terminal just opened.
void VtScreen::Reset() {
  SoftReset();
  mainGrid_.assign(rows_, std::vector<Cell>(columns_));
  alternateGrid_ = mainGrid_;
  alternate_ = false;
  MoveTo(0, 0);
}

}  // namespace dorvale::testing
