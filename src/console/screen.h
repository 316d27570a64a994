// The text screen model.
//
// 25 rows of 80 cells, each a byte and its colours, with a cursor. Rows 1 to
// 24 are the scroll region; row 25, the keyboard line, never scrolls. So a
// line end tests one condition: below row 24 the cursor steps down, on rows
// 24 and 25 the region scrolls and the cursor lands on (24, 1).
//
// After a write in column 80 the cursor is "pending": it still sits on the
// row it filled, and the next character first gets a line end. In that state
// the position queries report column 1 of the row the next character goes to.
//
// The model does no I/O. The renderer reads it (a const reference) and draws
// what changed; the bell is a counter the renderer compares with what it saw,
// and so is the number of rows the region has scrolled, so that a terminal
// can scroll too instead of being sent every row again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvale {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  bool operator==(const Cell&) const = default;
};

// What follows a printed item.
enum class PrintEnd { kLineEnd, kNone, kNextZone };

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kBottomLine = 24;
  static constexpr int kKeyboardLine = 25;
  static constexpr int kZoneWidth = 14;

  Screen();

  // Blanks rows 1 to 25 and homes the cursor.
  void ClearScreen();
  // Moves the cursor and sets its visibility and shape; any subset may be
  // given. A position off the screen is error 5.
  void SetCursor(std::optional<int> row, std::optional<int> column,
                 std::optional<bool> visible = std::nullopt, std::optional<int> startLine = std::nullopt);
  void SetColors(int foreground, int background);
  // Turns the function-key display line on or off; while it is on the
  // cursor may not go to row 25.
  void SetKeyDisplay(bool on) { keyDisplay_ = on; }

  // Reported position (see the file comment for the pending state).
  int CursorRow() const;
  int CursorColumn() const;

  // Prints a text as one item, then `end`.
  void PrintText(std::string_view text, PrintEnd end = PrintEnd::kLineEnd);
  // Prints a number as one item: sign or blank, digits, one blank.
  void PrintNumber(double value, PrintEnd end = PrintEnd::kLineEnd);
  // Writes one character through the control-code rules.
  void PutChar(std::uint8_t c);
  // Applies the line-end rule once.
  void LineEnd();

  // Read side, for the renderer and the tests.
  const Cell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  // Every cell, row by row from row 1.
  const std::array<std::array<Cell, kCols>, kRows>& Cells() const { return cells_; }
  // Returns a row's characters, trailing blanks removed.
  std::string RowText(int row) const;
  int RawRow() const { return row_; }
  int RawColumn() const { return col_; }
  bool Pending() const { return pending_; }
  bool CursorVisible() const { return cursorVisible_; }
  int CursorStartLine() const { return cursorStart_; }
  int Foreground() const { return fg_; }
  int Background() const { return bg_; }
  std::uint64_t BellCount() const { return bells_; }
  // Grows with every change, so a renderer can skip an unchanged frame.
  std::uint64_t Changes() const { return changes_; }
  // Grows by one with every row that rows 1 to 24 scroll up.
  std::uint64_t Scrolls() const { return scrolls_; }

 private:
  void WriteGlyph(std::uint8_t c);
  void ScrollRegionUp();
  void BlankRow(int row);
  void NextZone();

  std::array<std::array<Cell, kCols>, kRows> cells_{};
  int row_ = 1;
  int col_ = 1;
  bool pending_ = false;
  std::uint8_t fg_ = 7;
  std::uint8_t bg_ = 0;
  bool cursorVisible_ = true;
  int cursorStart_ = 7;
  bool keyDisplay_ = false;
  std::uint64_t bells_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t scrolls_ = 0;
};

// Formats a number as PrintNumber shows it: sign or blank, digits, blank.
std::string FormatNumber(double value);

}  // namespace dorvale
