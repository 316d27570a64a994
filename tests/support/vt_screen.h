// A small terminal emulator for tests: the part of xterm that curses uses
// with TERM=xterm (cursor motion, erasing, scroll regions, inserting and
// deleting, colours and attributes, the alternate screen, autowrap with the
// pending last column), so that a test can see what a user's terminal would
// show from the bytes a program writes to it. Sequences it does not know are
// consumed and ignored; every character takes one column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvale::testing {

class VtScreen {
 public:
  // Where a terminal differs from xterm: whether it holds the cursor in the
  // last column after writing there (or wraps at once), and whether what it
  // erases or scrolls in takes the current background (or the default).
  struct Quirks {
    bool pendingWrap = true;
    bool colourErase = true;
  };
  VtScreen(int rows, int columns);
  VtScreen(int rows, int columns, Quirks quirks);

  // Takes the terminal's output; a sequence may be cut anywhere.
  void Feed(std::string_view bytes);
  // Changes the size as a terminal window does: what fits stays at the
  // top-left, the scroll region becomes the whole screen.
  void Resize(int rows, int columns);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Returns row `r` (from 1) as UTF-8, trailing blanks removed.
  std::string RowText(int r) const;
  // Returns row `r` as one mark a column: 'r' where the cell shows on light
  // grey (reverse video), '.' elsewhere.
  std::string ReverseMarks(int r) const;
  // How a cell shows: its colours as SGR numbers them (the bright ones 8 to
  // 15), the default colours taken as grey 7 on black 0 and reverse video
  // done; bold and blink.
  struct Look {
    int fg = 7, bg = 0;
    bool bold = false, blink = false;
    bool operator==(const Look&) const = default;
  };
  // The look of the cell in row `r`, column `c` (from 1).
  Look LookAt(int r, int c) const;
  // The cursor, from 1.
  int CursorRow() const { return row_ + 1; }
  int CursorColumn() const { return column_ + 1; }
  bool CursorVisible() const { return cursorVisible_; }
  bool AlternateScreen() const { return alternate_; }
  int Bells() const { return bells_; }

 private:
  struct Pen {
    int fg = -1, bg = -1;  // -1: the default (grey on black)
    bool bold = false, reverse = false, blink = false;
  };
  struct Cell {
    char32_t ch = U' ';
    Pen pen;
  };
  using Grid = std::vector<std::vector<Cell>>;
  enum class State { kGround, kEscape, kEscapeSkipOne, kCsi, kString, kStringEscape };

  void Byte(unsigned char b);
  void Control(unsigned char b);
  void Escape(unsigned char b);
  void CsiByte(unsigned char b);
  void Csi(char final);
  void PrivateMode(int mode, bool on);
  void Sgr();
  void Print(char32_t c);

  int Param(std::size_t i, int fallback) const;
  Cell Blank() const;
  Grid& Active() { return alternate_ ? alternateGrid_ : mainGrid_; }
  const Grid& Active() const { return alternate_ ? alternateGrid_ : mainGrid_; }
  void SaveCursor();
  void RestoreCursor();
  void MoveTo(int row, int column);
  void LineFeed();
  void ReverseIndex();
  void ScrollUp(int top, int bottom, int n);
  void ScrollDown(int top, int bottom, int n);
  void EraseCells(int row, int from, int to);
  void EraseDisplay(int how);
  void SoftReset();
  void Reset();

  int rows_, columns_;
  Quirks quirks_;
  Grid mainGrid_, alternateGrid_;
  bool alternate_ = false;
  int row_ = 0, column_ = 0;
  bool wrapPending_ = false;
  bool autowrap_ = true;
  bool insert_ = false;
  bool cursorVisible_ = true;
  int top_ = 0, bottom_ = 0;  // the scroll region, inclusive
  Pen pen_;
  struct Saved {
    int row = 0, column = 0;
    Pen pen;
  } saved_;
  char32_t lastPrinted_ = U' ';
  int bells_ = 0;

  State state_ = State::kGround;
  std::string csi_;  // the bytes of a control sequence after ESC [
  std::vector<int> params_;
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
};

}  // namespace dorvale::testing
