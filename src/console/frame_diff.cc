// Frames, their looks and their differences, and the state that decides
// when the terminal must be drawn whole.
#include "console/frame_diff.h"

#include <algorithm>
#include <cstring>

#include "base/cp437.h"

namespace dorvale {
namespace {

// The PC's colours 0 to 7 (black, blue, green, cyan, red, magenta, brown,
// grey) as curses numbers them (black, red, green, yellow, blue, magenta,
// cyan, white).
constexpr short kCursesColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Returns the pair number of a foreground 0 to 15 on a background 0 to 7.
short PairNumber(int fg, int bg) { return static_cast<short>(((fg ^ 7) << 3) | bg); }

// Compares two rows as bytes, much faster than cell by cell; most rows of
// a frame are as they were.
static_assert(sizeof(Cell) == 3, "a cell is its three bytes, with no padding");
using Row = std::array<Cell, Screen::kCols>;
bool SameRow(const Row& a, const Row& b) { return std::memcmp(a.data(), b.data(), sizeof(Row)) == 0; }

// Roughly what bringing a terminal from `shown` to `wanted` costs in
// bytes: each cell that differs, and a cursor move before each run of them.
int DrawCost(const Frame& shown, const Frame& wanted) {
  constexpr int kMove = 6;
  int cost = 0;
  for (int r = 0; r < Screen::kRows; ++r) {
    if (SameRow(shown.cells[r], wanted.cells[r])) continue;
    bool inRun = false;
    for (int c = 0; c < Screen::kCols; ++c) {
      bool differs = !(shown.cells[r][c] == wanted.cells[r][c]);
      if (differs) cost += inRun ? 1 : 1 + kMove;
      inRun = differs;
    }
  }
  return cost;
}

// What the terminal's scroll itself costs: its region set and set back,
// the cursor placed and the rows moved.
constexpr int kScrollCost = 24;

// Tells whether the model's cursor still matches the frame's.
bool SameCursor(const Frame& f, const Screen& s) {
  return f.row == s.RawRow() && f.column == s.RawColumn() && f.visible == s.CursorVisible() &&
         f.startLine == s.CursorStartLine();
}

}  // namespace

Frame CaptureFrame(const Screen& s) {
  Frame f;
  f.cells = s.Cells();
  f.row = s.RawRow();
  f.column = s.RawColumn();
  f.visible = s.CursorVisible();
  f.startLine = s.CursorStartLine();
  return f;
}

ColourMode ChooseColourMode(int colours, int pairs) {
  if (colours >= 16 && pairs >= 128) return ColourMode::kSixteen;
  if (pairs >= 64) return ColourMode::kEight;
  return ColourMode::kMono;
}

std::vector<ColourPair> ColourPairs(ColourMode mode) {
  std::vector<ColourPair> pairs;
  if (mode == ColourMode::kMono) return pairs;
  int foregrounds = mode == ColourMode::kSixteen ? 16 : 8;
  for (int fg = 0; fg < foregrounds; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      short number = PairNumber(fg, bg);
      auto curses = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
      if (number != 0) pairs.push_back({number, curses, kCursesColour[bg]});
    }
  }
  return pairs;
}

CellLook LookOf(const Cell& cell, ColourMode mode) {
  int fg = cell.fg & 15, bg = cell.bg & 7;
  CellLook look;
  if (cell.fg >= 16) look.attributes |= kAttrBlink;
  switch (mode) {
    case ColourMode::kSixteen: look.pair = PairNumber(fg, bg); break;
    case ColourMode::kEight:
      look.pair = PairNumber(fg & 7, bg);
      if (fg & 8) look.attributes |= kAttrBold;
      break;
    case ColourMode::kMono:
      if (bg != 0) look.attributes |= kAttrReverse;
      if (fg & 8) look.attributes |= kAttrBold;
      break;
  }
  return look;
}

GlyphTable MakeGlyphTable(int (*width)(wchar_t)) {
  GlyphTable glyphs{};
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(b)));
    glyphs[b] = width(c) == 1 ? c : L'?';
  }
  return glyphs;
}

std::vector<CellDraw> CellsToDraw(const Frame* drawn, const Frame& wanted, ColourMode mode,
                                  const GlyphTable& glyphs) {
  std::vector<CellDraw> cells;
  for (int r = 0; r < Screen::kRows; ++r) {
    if (drawn && SameRow(drawn->cells[r], wanted.cells[r])) continue;
    for (int c = 0; c < Screen::kCols; ++c) {
      const Cell& cell = wanted.cells[r][c];
      if (drawn && cell == drawn->cells[r][c]) continue;
      cells.push_back({r, c, glyphs[cell.ch], LookOf(cell, mode)});
    }
  }
  return cells;
}

Frame Scrolled(const Frame& drawn, const Scroll& scroll) {
  Frame shown = drawn;
  for (int r = scroll.top; r <= scroll.bottom; ++r) {
    int from = r + scroll.count;
    if (from <= scroll.bottom)
      shown.cells[r] = drawn.cells[from];
    else
      shown.cells[r].fill(Cell{});
  }
  return shown;
}

FrameChange PlanChange(const Frame* drawn, const Frame& wanted, std::uint64_t scrolled, ColourMode mode,
                       const GlyphTable& glyphs) {
  FrameChange change;
  if (drawn && scrolled > 0) {
    Scroll scroll{0, Screen::kBottomLine - 1,
                  static_cast<int>(std::min<std::uint64_t>(scrolled, Screen::kBottomLine))};
    Frame shown = Scrolled(*drawn, scroll);
    if (DrawCost(shown, wanted) + kScrollCost < DrawCost(*drawn, wanted)) {
      change.scroll = scroll;
      while (scroll.bottom - change.steadyRows - 1 >= scroll.top + scroll.count &&
             drawn->cells[scroll.bottom - change.steadyRows] ==
                 wanted.cells[scroll.bottom - change.steadyRows])
        ++change.steadyRows;
      change.cells = CellsToDraw(&shown, wanted, mode, glyphs);
      return change;
    }
  }
  change.cells = CellsToDraw(drawn, wanted, mode, glyphs);
  return change;
}

int CursorMode(const Frame& frame) {
  if (!frame.visible) return 0;
  return frame.startLine >= 7 ? 1 : 2;
}

bool FitsModel(int rows, int columns) { return rows >= Screen::kRows && columns >= Screen::kCols; }

std::vector<std::string> NoticeLines(int rows, int columns) {
  std::string text = "dorvale needs a terminal of at least 80 columns by 25 rows; this one is " +
                     std::to_string(columns) + " by " + std::to_string(rows) + ". Please enlarge it.";
  std::size_t width = columns > 0 ? columns : 1;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<int>(lines.size()) < rows) {
    std::size_t length = std::min(width, text.size() - pos);
    if (pos + length < text.size()) {
      std::size_t space = text.rfind(' ', pos + length);
      if (space != std::string::npos && space > pos) length = space - pos;
    }
    lines.push_back(text.substr(pos, length));
    pos += length;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  return lines;
}

PlainPlan PlanPlainScreen(const Frame& frame, const GlyphTable& glyphs, int rows, int columns) {
  PlainPlan plan;
  int lastRow = std::min(rows, Screen::kRows), lastColumn = std::min(columns, Screen::kCols);
  for (int r = 0; r < lastRow; ++r) {
    const auto& row = frame.cells[r];
    auto reverse = [&](int c) { return (LookOf(row[c], ColourMode::kMono).attributes & kAttrReverse) != 0; };
    int end = lastColumn;
    while (end > 0 && row[end - 1].ch == ' ' && !reverse(end - 1)) --end;
    int start = 0;
    while (start < end && row[start].ch == ' ' && !reverse(start)) ++start;
    for (int c = start; c < end; ++c) {
      if (c == start || reverse(c) != plan.runs.back().reverse) plan.runs.push_back({r, c, "", reverse(c)});
      AppendUtf8(plan.runs.back().text, static_cast<char32_t>(glyphs[row[c].ch]));
    }
  }
  plan.cursor = Place{std::max(std::min(frame.row, lastRow) - 1, 0),
                      std::max(std::min(frame.column, lastColumn) - 1, 0)};
  return plan;
}

DrawPlan FrameRenderer::Present(const Screen& s) {
  DrawPlan plan;
  if (suspended_) return plan;
  bool unchanged = !forceRedraw_ && wanted_ && changes_ == s.Changes() && SameCursor(*wanted_, s);
  if (!unchanged) {
    wanted_ = CaptureFrame(s);
    wantedScrolls_ = s.Scrolls();
    changes_ = s.Changes();
    forceRedraw_ = false;
    Draw(plan);
  }
  plan.bells = TakeBells(s.BellCount());
  return plan;
}

DrawPlan FrameRenderer::Resize(int rows, int columns) {
  DrawPlan plan;
  if (suspended_) return plan;
  rows_ = rows;
  columns_ = columns;
  drawn_.reset();
  plan.repaint = true;
  if (wanted_) Draw(plan);
  return plan;
}

DrawPlan FrameRenderer::Resume(int rows, int columns) {
  DrawPlan plan;
  if (!suspended_) return plan;
  suspended_ = false;
  rows_ = rows;
  columns_ = columns;
  plan.repaint = true;
  plan.refresh = true;
  cursorMode_ = -1;
  drawn_.reset();
  forceRedraw_ = true;
  return plan;
}

// Plans the wanted frame, or the notice when the terminal is too small.
void FrameRenderer::Draw(DrawPlan& plan) {
  if (FitsModel(rows_, columns_))
    DrawModel(plan);
  else
    DrawNotice(plan);
}

// Plans the scroll and the cells that take the frame on the terminal to the
// wanted one, then the cursor. A model that started over has scrolled from
// nothing the frame drawn knows of.
void FrameRenderer::DrawModel(DrawPlan& plan) {
  plan.erase = !drawn_;
  std::uint64_t scrolled = wantedScrolls_ >= drawnScrolls_ ? wantedScrolls_ - drawnScrolls_ : 0;
  FrameChange change = PlanChange(drawn_ ? &*drawn_ : nullptr, *wanted_, scrolled, colours_, glyphs_);
  plan.scroll = change.scroll;
  plan.steadyRows = change.steadyRows;
  plan.cells = std::move(change.cells);
  plan.cursor = Place{wanted_->row - 1, wanted_->column - 1};
  plan.refresh = true;
  SetCursorMode(plan, CursorMode(*wanted_));
  drawn_ = wanted_;
  drawnScrolls_ = wantedScrolls_;
}

// Plans the notice in place of the model; the model is drawn whole after it.
void FrameRenderer::DrawNotice(DrawPlan& plan) {
  plan.erase = true;
  plan.notice = NoticeLines(rows_, columns_);
  plan.refresh = true;
  SetCursorMode(plan, 0);
  drawn_.reset();
}

// Asks for a cursor mode unless it is the one set already.
void FrameRenderer::SetCursorMode(DrawPlan& plan, int mode) {
  if (mode == cursorMode_) return;
  plan.cursorMode = mode;
  cursorMode_ = mode;
}

// Returns how many of the bells the model counted since the last frame ring.
int FrameRenderer::TakeBells(std::uint64_t count) {
  if (count < bells_) bells_ = count;  // a new model started over
  auto ring = static_cast<int>(std::min<std::uint64_t>(count - bells_, kMaxBellsPerFrame));
  bells_ = count;
  return ring;
}

}  // namespace dorvale
