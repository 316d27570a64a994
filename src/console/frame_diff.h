// The renderer's decisions, made without curses: what the terminal is to
// show of the model (a frame), how each cell looks in the terminal's colour
// mode, whether the terminal's rows 1 to 24 are to scroll as the model's
// did, which cells then differ between the frame drawn and the frame wanted,
// where the cursor goes, when everything must be drawn again, the notice for
// a terminal that is too small, how many bells ring, and what a command
// shell finds on the terminal in its normal mode.
//
// FrameRenderer holds the two frames and turns each event (a model to
// present, a resize, a command shell leaving) into one DrawPlan; the curses
// terminal only carries a plan out. Nothing here does I/O.
//
// Rows and columns in a plan count from 0, as curses counts them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"

namespace dorvale {

// The part of the model the terminal shows: every cell and the cursor. While
// the model's cursor is pending, the frame's stays in column 80 of the row
// it filled, where a PC shows it.
struct Frame {
  std::array<std::array<Cell, Screen::kCols>, Screen::kRows> cells{};
  int row = 1, column = 1;  // from 1, as the model counts
  bool visible = true;
  int startLine = 7;
  bool operator==(const Frame&) const = default;
};

// Copies what the terminal must show from the model.
Frame CaptureFrame(const Screen& screen);

// How colours reach the terminal: 16 colours; 8 colours with bold for the
// bright foregrounds; or none, reverse video standing for any background.
enum class ColourMode { kMono, kEight, kSixteen };

// Picks the richest mode the terminal's counts of colours and pairs allow.
ColourMode ChooseColourMode(int colours, int pairs);

// A colour pair the terminal must be given, in curses colour numbers.
struct ColourPair {
  short number;
  short foreground;
  short background;
  bool operator==(const ColourPair&) const = default;
};

// Lists the pairs a mode draws with. Pair numbers are ((fg ^ 7) << 3) | bg,
// so pair 0, the terminal's default, is light grey on black and is not
// among them.
std::vector<ColourPair> ColourPairs(ColourMode mode);

// Attributes beside the colour pair, as bits.
enum CellAttribute : unsigned { kAttrBold = 1, kAttrBlink = 2, kAttrReverse = 4 };

struct CellLook {
  short pair = 0;
  unsigned attributes = 0;
  bool operator==(const CellLook&) const = default;
};

// Returns how a cell's colours are drawn. Backgrounds 8 to 15 show as 0 to
// 7 and foregrounds 16 to 31 blink, as on a PC.
CellLook LookOf(const Cell& cell, ColourMode mode);

// The character each byte is drawn as.
using GlyphTable = std::array<wchar_t, 256>;

// Makes the glyph table for a locale whose column widths `width` gives: a
// glyph that does not take exactly one column becomes '?', so the rows stay
// aligned.
GlyphTable MakeGlyphTable(int (*width)(wchar_t));

// One cell to put on the terminal.
struct CellDraw {
  int row;
  int column;
  wchar_t glyph;
  CellLook look;
  bool operator==(const CellDraw&) const = default;
};

// Lists the cells of `wanted` that differ from `drawn`, row by row; every
// cell when nothing is known to be drawn (`drawn` null).
std::vector<CellDraw> CellsToDraw(const Frame* drawn, const Frame& wanted, ColourMode mode,
                                  const GlyphTable& glyphs);

// Rows `top` to `bottom` (from 0) moving up `count` rows together; the rows
// that come in at the bottom are blank in normal video, as curses fills
// them. Row 25 is never among them.
struct Scroll {
  int top;
  int bottom;
  int count;
  bool operator==(const Scroll&) const = default;
};

// Returns what a terminal showing `drawn` shows once `scroll` is done.
Frame Scrolled(const Frame& drawn, const Scroll& scroll);

// How to bring the terminal from one frame to the next: a scroll first,
// when there is one, then the cells that still differ.
struct FrameChange {
  std::optional<Scroll> scroll;
  // Rows at the foot of the scroll that show the same before and after,
  // fewer than leave a row to move: the terminal may scroll the rows above
  // them only.
  int steadyRows = 0;
  std::vector<CellDraw> cells;
};

// Plans bringing a terminal that shows `drawn` (null: nothing known) to
// `wanted`, rows 1 to 24 of the model having scrolled `scrolled` rows in
// between. The region scrolls as far (a whole region at most) when that,
// with the scroll itself, costs the terminal fewer bytes than drawing over
// the rows where they stand (each cell, and a cursor move to each run of
// them): not, say, when the same line came again and again, but when each
// line differs from the one before only in a number.
FrameChange PlanChange(const Frame* drawn, const Frame& wanted, std::uint64_t scrolled, ColourMode mode,
                       const GlyphTable& glyphs);

// Returns curs_set's mode for a frame's cursor: 0 hidden, 1 normal (a start
// line of 7 or more, the PC's underline), 2 a block.
int CursorMode(const Frame& frame);

// Tells whether a terminal of that size can show the whole model.
bool FitsModel(int rows, int columns);

// Returns the notice for a terminal too small, wrapped at blanks to its
// width and cut to its height.
std::vector<std::string> NoticeLines(int rows, int columns);

// A burst of bells between two frames rings at most this often.
inline constexpr int kMaxBellsPerFrame = 8;

struct Place {
  int row;
  int column;
  bool operator==(const Place&) const = default;
};

// What to do to the terminal, in this order.
struct DrawPlan {
  bool repaint = false;             // its contents are unknown: curses must send all
  bool erase = false;               // blank the window first
  std::optional<Scroll> scroll;     // rows to move up
  int steadyRows = 0;               // of them, at the foot, that stand still on the terminal
  std::vector<CellDraw> cells;      // model cells to put
  std::vector<std::string> notice;  // lines from the top-left corner, in normal video
  std::optional<Place> cursor;      // where the cursor goes
  bool refresh = false;             // send the window to the terminal
  std::optional<int> cursorMode;    // a new curs_set mode
  int bells = 0;
};

// A stretch of one row in one video, for the terminal in its normal mode.
struct PlainRun {
  int row;
  int column;
  std::string text;  // UTF-8
  bool reverse;
  bool operator==(const PlainRun&) const = default;
};

// What the terminal in its normal mode is to show of a frame before a
// command shell starts on it: the frame's rows that are not blank, as runs
// cut to the terminal's size, then the cursor where the frame has it.
struct PlainPlan {
  std::vector<PlainRun> runs;
  Place cursor;
};

// Plans the plain screen of `frame` for a terminal of that size. Blanks in
// normal video at the end of a row are left out; reverse video stands for
// any background, as in the mode without colours.
PlainPlan PlanPlainScreen(const Frame& frame, const GlyphTable& glyphs, int rows, int columns);

class FrameRenderer {
 public:
  FrameRenderer() = default;
  FrameRenderer(ColourMode colours, const GlyphTable& glyphs, int rows, int columns)
      : colours_(colours), glyphs_(glyphs), rows_(rows), columns_(columns) {}

  // Plans showing `screen`: nothing is drawn when neither the model nor its
  // cursor changed since the last frame; bells rung since ring either way.
  DrawPlan Present(const Screen& screen);
  // Plans the redraw of everything at a new terminal size.
  DrawPlan Resize(int rows, int columns);
  // Stops drawing while a command shell has the terminal.
  void Suspend() { suspended_ = true; }
  // Plans taking the terminal back at its size now; the next Present draws
  // every cell whether the model changed or not.
  DrawPlan Resume(int rows, int columns);

  bool Suspended() const { return suspended_; }
  const GlyphTable& Glyphs() const { return glyphs_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  void Draw(DrawPlan& plan);
  void DrawModel(DrawPlan& plan);
  void DrawNotice(DrawPlan& plan);
  void SetCursorMode(DrawPlan& plan, int mode);
  int TakeBells(std::uint64_t count);

  ColourMode colours_ = ColourMode::kMono;
  GlyphTable glyphs_{};
  int rows_ = 0, columns_ = 0;
  std::optional<Frame> wanted_;  // the model as last presented
  std::optional<Frame> drawn_;   // what the terminal shows; none: draw all
  // The model's count of scrolled rows in the wanted and the drawn frame.
  std::uint64_t wantedScrolls_ = 0, drawnScrolls_ = 0;
  std::optional<std::uint64_t> changes_;
  std::uint64_t bells_ = 0;
  int cursorMode_ = -1;  // as last set; -1 unknown
  bool suspended_ = false;
  bool forceRedraw_ = false;
};

}  // namespace dorvale
