// The renderer's decisions, checked without a terminal: tables of frame
// pairs and the cells they must draw, of cells and their looks in each
// colour mode, of cursors, of sizes and notices, and of the events after
// which everything is drawn again; and a long random run in which the plans,
// carried out on a stand-in for the curses window, always leave it showing
// exactly the model.
#include "console/frame_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/screen.h"

namespace dorvale {
namespace {

// Every byte drawn as its own glyph, as in a UTF-8 locale.
int OneColumn(wchar_t) { return 1; }
// Built once and shared by every renderer here, so expected glyphs can be looked up by the byte in
// a cell.
const GlyphTable kGlyphs = MakeGlyphTable(OneColumn);

constexpr int kAllCells = Screen::kRows * Screen::kCols;

// The curses window as the plans leave it: the glyph and look of each cell,
// the notice, the cursor and its mode, the bells rung.
struct Window {
  // The defaults are a blank in the default look, which is what an erased window holds.
  struct Shown {
    wchar_t glyph = L' ';
    CellLook look;
  };
  // Indexed from 0 like the plans, while the Screen model counts rows and columns from 1.
  std::vector<std::vector<Shown>> cells =
      std::vector<std::vector<Shown>>(Screen::kRows, std::vector<Shown>(Screen::kCols));
  std::vector<std::string> notice;
  Place cursor{0, 0};
  // -1 means that no plan has set a mode yet; the tests see only 0, 1 and 2 from the renderer.
  int cursorMode = -1;
  int bells = 0;

  // Carries out a plan as the curses glue does.
  void Apply(const DrawPlan& plan) {
    if (plan.erase) {
      for (auto& row : cells) row.assign(Screen::kCols, Shown{});
      notice.clear();
    }
    if (plan.scroll) {
      const Scroll& s = *plan.scroll;
      for (int r = s.top; r <= s.bottom; ++r)
        cells.at(r) = r + s.count <= s.bottom ? cells.at(r + s.count) : std::vector<Shown>(Screen::kCols);
    }
    for (const CellDraw& d : plan.cells) cells.at(d.row).at(d.column) = {d.glyph, d.look};
    if (!plan.notice.empty()) notice = plan.notice;
    if (plan.cursor) cursor = *plan.cursor;
    if (plan.cursorMode) cursorMode = *plan.cursorMode;
    bells += plan.bells;
  }

  // Returns where the window differs from the model, or "" when nowhere.
  std::string Mismatch(const Screen& s, ColourMode mode) const {
    // Checked first: a notice goes away only with an erase, so one left behind means that a plan
    // drew the model without erasing.
    if (!notice.empty()) return "the notice is up";
    for (int r = 0; r < Screen::kRows; ++r) {
      for (int c = 0; c < Screen::kCols; ++c) {
        const Cell& cell = s.At(r + 1, c + 1);
        const Shown& shown = cells[r][c];
        // The cell is translated here on its own, from the model alone, so a change that the
        // renderer failed to draw shows up as a stale cell.
        if (shown.glyph != kGlyphs[cell.ch] || !(shown.look == LookOf(cell, mode)))
          return "cell " + std::to_string(r + 1) + "," + std::to_string(c + 1);
      }
    }
    if (!(cursor == Place{s.RawRow() - 1, s.RawColumn() - 1})) return "cursor";
    return "";
  }
};

// A model, a renderer at 80x25 in eight colours, and the window it draws.
struct Rig {
  DrawPlan Present() { return Carry(renderer.Present(screen)); }
  DrawPlan Resize(int rows, int columns) { return Carry(renderer.Resize(rows, columns)); }
  DrawPlan Resume(int rows = 25, int columns = 80) { return Carry(renderer.Resume(rows, columns)); }
  // Applies each plan before returning it, so a test can check both the plan itself and the window
  // it leaves. A plan taken straight from the renderer would bypass the window.
  DrawPlan Carry(DrawPlan plan) {
    window.Apply(plan);
    return plan;
  }
  // Tells whether a plan draws the whole model on a blank window.
  static bool Whole(const DrawPlan& plan) {
    // An erase alone would not do: all 2000 cells must be in the plan, blanks included.
    return plan.erase && plan.cells.size() == static_cast<std::size_t>(kAllCells) && plan.notice.empty() &&
           plan.refresh;
  }

  Screen screen;
  FrameRenderer renderer{ColourMode::kEight, kGlyphs, 25, 80};
  Window window;
};

// Inheriting the rig lets these tests use its members by name; a test that needs a new rig for
// each case makes its own.
class RendererTest : public ::testing::Test, public Rig {};

TEST(FrameDiffTest, CellsToDrawAreExactlyTheOnesThatDiffer) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> edit;
    // Counted from 0, row by row, while SetCursor in the edits counts from 1: SetCursor(3, 5)
    // changes {2, 4}.
    std::vector<Place> changed;
  };
  // Each case starts from "AB" at the top-left and "XY" on row 24.
  const std::vector<Case> cases = {
      {"nothing", [](Screen&) {}, {}},
      {"one character on a blank",
       [](Screen& s) {
         s.SetCursor(3, 5);
         s.PutChar('Q');
       },
       {{2, 4}}},
      {"the same character again",
       [](Screen& s) {
         s.SetCursor(1, 2);
         s.PutChar('B');
       },
       {}},
      {"only the colours",
       [](Screen& s) {
         s.SetCursor(1, 1);
         s.SetColors(0, 7);
         s.PutChar('A');
       },
       {{0, 0}}},
      {"a cleared screen", [](Screen& s) { s.ClearScreen(); }, {{0, 0}, {0, 1}, {23, 0}, {23, 1}}},
      {"a scroll",
       [](Screen& s) {
         s.SetCursor(24, 1);
         s.LineEnd();
       },
       {{0, 0}, {0, 1}, {22, 0}, {22, 1}, {23, 0}, {23, 1}}},
      {"the bottom-right cell",
       [](Screen& s) {
         s.SetCursor(25, 80);
         s.PutChar('Z');
       },
       {{24, 79}}},
      {"the cursor alone", [](Screen& s) { s.SetCursor(12, 40, false, 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.PrintText("AB");
    s.SetCursor(24, 1);
    // Printed without a line end, which on row 24 would scroll "AB" and "XY" up before the case
    // begins.
    s.PrintText("XY", PrintEnd::kNone);
    // Captured before the edit, so the comparison is against the state that all the cases share.
    Frame before = CaptureFrame(s);
    c.edit(s);
    std::vector<Place> changed;
    for (const CellDraw& d : CellsToDraw(&before, CaptureFrame(s), ColourMode::kEight, kGlyphs))
      changed.push_back({d.row, d.column});
    EXPECT_EQ(changed, c.changed);
  }
}

// Terminal Mode during a flood: rows 1 to 23 received, each its own text,
// the cursor at the start of row 24 and the typed line on row 25.
Screen Receiving() {
  Screen s;
  for (int r = 1; r <= 23; ++r) s.PrintText(std::string(30, '.') + " line " + std::to_string(r));
  s.SetCursor(25, 1);
  s.PrintText("73 de N0CALL", PrintEnd::kNone);
  s.SetCursor(24, 1);
  return s;
}

// Receives `count` lines "received N" from `first` on.
void Receive(Screen& s, int count, int first = 1) {
  for (int n = first; n < first + count; ++n) s.PrintText("received " + std::to_string(n));
}

// Plans bringing a terminal that shows `s` to what `edit` makes of it.
FrameChange PlanEdit(Screen& s, const std::function<void(Screen&)>& edit) {
  Frame before = CaptureFrame(s);
  std::uint64_t scrollsBefore = s.Scrolls();
  edit(s);
  return PlanChange(&before, CaptureFrame(s), s.Scrolls() - scrollsBefore, ColourMode::kEight, kGlyphs);
}

TEST(FrameDiffTest, AScrolledRegionMovesAndOnlyTheRowsThatCameInAreDrawn) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> edit;
    std::optional<Scroll> scroll;
    int cells;  // drawn after the scroll
  };
  const std::vector<Case> cases = {
      {"nothing scrolled", [](Screen& s) { s.PrintText("typed", PrintEnd::kNone); }, std::nullopt, 5},
      // "received 1": nine cells, the blank between being blank already.
      {"one line", [](Screen& s) { Receive(s, 1); }, Scroll{0, 23, 1}, 9},
      {"three lines between two frames", [](Screen& s) { Receive(s, 3); }, Scroll{0, 23, 3}, 3 * 9},
      // Rows 1 to 23 now show "received 8" to "received 30".
      {"more than the region holds", [](Screen& s) { Receive(s, 30); }, Scroll{0, 23, 24}, 2 * 9 + 21 * 10},
      {"a line in colour: its blank row is drawn too",
       [](Screen& s) {
         s.SetColors(14, 1);
         Receive(s, 1);
       },
       Scroll{0, 23, 1}, 10 + 80},
      {"the keyboard line changed as well",
       [](Screen& s) {
         Receive(s, 2);
         s.SetCursor(25, 12);
         s.PrintText("Q", PrintEnd::kNone);
       },
       Scroll{0, 23, 2}, 2 * 9 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = Receiving();
    Frame before = CaptureFrame(s);
    FrameChange change = PlanEdit(s, c.edit);
    EXPECT_EQ(change.scroll, c.scroll);
    EXPECT_EQ(change.cells.size(), static_cast<std::size_t>(c.cells));
    // Carried out on a terminal that shows the frame before, it shows the model.
    Window window;
    DrawPlan first;
    first.cells = CellsToDraw(nullptr, before, ColourMode::kEight, kGlyphs);
    window.Apply(first);
    DrawPlan plan;
    plan.scroll = change.scroll;
    plan.cells = change.cells;
    plan.cursor = Place{s.RawRow() - 1, s.RawColumn() - 1};
    window.Apply(plan);
    EXPECT_EQ(window.Mismatch(s, ColourMode::kEight), "");
  }
}

TEST(FrameDiffTest, AScrollThatWouldLeaveMoreToDrawIsLeftOut) {
  // The same line over and over: drawn where they stand, the rows are
  // already right; scrolled, the row that came in would need the text.
  Screen s;
  for (int r = 1; r <= 23; ++r) s.PrintText("CQ CQ CQ");
  Frame before = CaptureFrame(s);
  s.PrintText("CQ CQ CQ");
  FrameChange change = PlanChange(&before, CaptureFrame(s), 1, ColourMode::kEight, kGlyphs);
  EXPECT_FALSE(change.scroll);
  EXPECT_TRUE(change.cells.empty());
}

TEST(FrameDiffTest, RowsAtTheFootOfTheScrollThatStayAsTheyWereStandStill) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> edit;
    int steadyRows;
  };
  const std::vector<Case> cases = {
      // Row 24, where the cursor waits, is blank before and after.
      {"one line", [](Screen& s) { Receive(s, 1); }, 1},
      {"a line in colour: its blank row came in coloured",
       [](Screen& s) {
         s.SetColors(14, 1);
         Receive(s, 1);
       },
       0},
      // Rows 20 to 24 blank before and after, but a row must be left to move.
      {"more than the region holds",
       [](Screen& s) {
         Receive(s, 23);
         for (int n = 0; n < 4; ++n) s.LineEnd();
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = Receiving();
    Frame before = CaptureFrame(s);
    FrameChange change = PlanEdit(s, c.edit);
    ASSERT_TRUE(change.scroll);
    EXPECT_EQ(change.steadyRows, c.steadyRows);
    for (int r = change.scroll->bottom - change.steadyRows + 1; r <= change.scroll->bottom; ++r)
      EXPECT_EQ(before.cells[r], CaptureFrame(s).cells[r]) << "row " << r + 1;
  }
}

TEST(FrameDiffTest, LinesThatDifferOnlyInTheirNumbersScroll) {
  // Drawn where they stand, each row would need its digits and a cursor
  // move to them; scrolled, only the line that came in is drawn.
  Screen s;
  for (int r = 1; r <= 23; ++r) s.PrintText("flood line " + std::to_string(1000 + r) + std::string(60, '.'));
  Frame before = CaptureFrame(s);
  s.PrintText("flood line 1024" + std::string(60, '.'));
  FrameChange change = PlanChange(&before, CaptureFrame(s), 1, ColourMode::kEight, kGlyphs);
  EXPECT_EQ(change.scroll, (Scroll{0, 23, 1}));
  EXPECT_EQ(change.cells.size(), 73u);  // the new line but its two blanks
}

TEST(FrameDiffTest, AScrollIsOnlyPlannedOverAFrameThatIsKnown) {
  Screen s = Receiving();
  Receive(s, 1);
  FrameChange change = PlanChange(nullptr, CaptureFrame(s), 1, ColourMode::kEight, kGlyphs);
  EXPECT_FALSE(change.scroll);
  EXPECT_EQ(change.cells.size(), static_cast<std::size_t>(kAllCells));
}

TEST(FrameDiffTest, AScrolledFrameKeepsRowsOutsideTheRegionAndBlanksWhatCameIn) {
  Screen s = Receiving();
  Frame moved = Scrolled(CaptureFrame(s), Scroll{0, 23, 2});
  Screen expected = Receiving();
  expected.SetCursor(24, 1);
  expected.LineEnd();
  expected.LineEnd();
  for (int r = 0; r < Screen::kRows; ++r)
    for (int c = 0; c < Screen::kCols; ++c)
      ASSERT_EQ(moved.cells[r][c], expected.At(r + 1, c + 1)) << "row " << r + 1 << " column " << c + 1;
}

TEST(FrameDiffTest, CellsToDrawCarryTheGlyphAndLookAndWithoutAFrameCoverAll) {
  Screen s;
  s.SetCursor(10, 5);
  s.SetColors(14, 1);
  s.PutChar(0xC9);  // a box corner
  s.PutChar(0x01);  // the smiley, not Ctrl-A
  // A default Frame equals an untouched screen, so only the two characters written differ from it.
  Frame blank;
  std::vector<CellDraw> cells = CellsToDraw(&blank, CaptureFrame(s), ColourMode::kSixteen, kGlyphs);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], (CellDraw{9, 4, L'\u2554', LookOf(s.At(10, 5), ColourMode::kSixteen)}));
  EXPECT_EQ(cells[1].glyph, L'\u263A');

  // A null previous frame means that nothing is known of the window, so every cell is listed,
  // blank or not.
  std::vector<CellDraw> all = CellsToDraw(nullptr, CaptureFrame(s), ColourMode::kSixteen, kGlyphs);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kAllCells));
  // Index 85, for example, must be row 1, column 5.
  for (int i = 0; i < kAllCells; ++i)
    ASSERT_EQ((Place{all[i].row, all[i].column}), (Place{i / 80, i % 80})) << "row by row, at " << i;
}

TEST(FrameDiffTest, LooksInEachColourMode) {
  using M = ColourMode;
  struct Case {
    int fg, bg;
    M mode;
    short pair;
    unsigned attributes;
  };
  // The colour rows follow one rule: pair = (foreground xor 7) * 8 + background, with the
  // foreground cut to 4 bits in sixteen colours and 3 in eight, and the background to 3. So 14 on
  // 0 is 9 * 8 = 72 in sixteen colours, but 1 * 8 = 8 plus bold in eight. The xor makes grey on
  // black come out as 0. In the mono rows a background other than black turns on reverse.
  const std::vector<Case> cases = {
      // Normal video is pair 0 everywhere.
      {7, 0, M::kSixteen, 0, 0},
      {7, 0, M::kEight, 0, 0},
      {7, 0, M::kMono, 0, 0},
      // Reverse video: black on grey.
      {0, 7, M::kSixteen, 63, 0},
      {0, 7, M::kEight, 63, 0},
      {0, 7, M::kMono, 0, kAttrReverse},
      // A bright foreground: its own pair, or bold.
      {15, 1, M::kSixteen, 65, 0},
      {15, 1, M::kEight, 1, kAttrBold},
      {15, 1, M::kMono, 0, kAttrReverse | kAttrBold},
      {14, 0, M::kSixteen, 72, 0},
      {14, 0, M::kEight, 8, kAttrBold},
      // Backgrounds 8 to 15 show as 0 to 7; foregrounds 16 to 31 blink.
      {7, 9, M::kSixteen, 1, 0},
      {23, 0, M::kSixteen, 0, kAttrBlink},
      {31, 4, M::kEight, 4, kAttrBlink | kAttrBold},
      {16, 0, M::kMono, 0, kAttrBlink},
  };
  for (const Case& c : cases) {
    Cell cell{'x', static_cast<std::uint8_t>(c.fg), static_cast<std::uint8_t>(c.bg)};
    EXPECT_EQ(LookOf(cell, c.mode), (CellLook{c.pair, c.attributes}))
        << "fg " << c.fg << " bg " << c.bg << " mode " << static_cast<int>(c.mode);
  }
}

// Curses colour numbers of the PC's colours: blue and red, cyan and brown
// (yellow) trade places.
constexpr short kCurses[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Ties the two halves together: LookOf hands out pair numbers and ColourPairs defines them, and if
// they disagreed, cells would show in the wrong colours without any error.
TEST(FrameDiffTest, EveryLookUsesAPairItsModeMakesInTheCellsColours) {
  for (ColourMode mode : {ColourMode::kSixteen, ColourMode::kEight}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<ColourPair> pairs = ColourPairs(mode);
    int foregrounds = mode == ColourMode::kSixteen ? 16 : 8;
    // 16 * 8 - 1 = 127 pairs, or 8 * 8 - 1 = 63. With the range and uniqueness checks below, each
    // number from 1 up is used exactly once.
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(foregrounds * 8 - 1));
    std::set<short> numbers;
    for (const ColourPair& p : pairs) {
      EXPECT_GT(p.number, 0) << "pair 0 is the terminal's own";
      EXPECT_LT(p.number, foregrounds * 8);
      EXPECT_TRUE(numbers.insert(p.number).second) << "pair " << p.number << " twice";
    }
    // Goes through all 32 foregrounds, blinking ones included, and all 16 backgrounds.
    for (int fg = 0; fg < 32; ++fg) {
      for (int bg = 0; bg < 16; ++bg) {
        CellLook look = LookOf(Cell{'x', static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)}, mode);
        // Bit 16 is blink and never part of the colour. In eight colours bit 8 goes too, since
        // brightness is shown there by bold.
        int shownFg = mode == ColourMode::kSixteen ? fg & 15 : fg & 7;
        // Only the low three bits are reordered and the bright bit is added back: yellow, 14, is
        // kCurses[6] + 8 = 11.
        short wantFg = static_cast<short>(kCurses[shownFg & 7] + (shownFg & 8));
        short wantBg = kCurses[bg & 7];
        if (look.pair == 0) {
          EXPECT_EQ(wantFg, 7) << fg << "/" << bg;  // the default: grey on black
          EXPECT_EQ(wantBg, 0) << fg << "/" << bg;
          // Pair 0 is not in the list, so looking it up below would fail.
          continue;
        }
        auto p = std::find_if(pairs.begin(), pairs.end(),
                              [&](const ColourPair& q) { return q.number == look.pair; });
        ASSERT_NE(p, pairs.end()) << "no pair " << look.pair << " for " << fg << "/" << bg;
        EXPECT_EQ(p->foreground, wantFg) << fg << "/" << bg;
        EXPECT_EQ(p->background, wantBg) << fg << "/" << bg;
      }
    }
  }
  EXPECT_TRUE(ColourPairs(ColourMode::kMono).empty());
}

TEST(FrameDiffTest, ColourModeFollowsWhatTheTerminalHas) {
  struct Case {
    int colours, pairs;
    ColourMode mode;
  };
  // Both numbers must suffice: sixteen colours need 16 * 8 = 128 pairs and eight need 64. One pair
  // short drops to the next lower mode, whatever the number of colours.
  const std::vector<Case> cases = {
      {256, 32767, ColourMode::kSixteen}, {16, 128, ColourMode::kSixteen}, {16, 127, ColourMode::kEight},
      {8, 64, ColourMode::kEight},        {8, 63, ColourMode::kMono},      {0, 0, ColourMode::kMono},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseColourMode(c.colours, c.pairs), c.mode)
        << c.colours << " colours, " << c.pairs << " pairs";
}

TEST(FrameDiffTest, AGlyphThatIsNotOneColumnWideIsAQuestionMark) {
  // Takes the place of the width function, with a result of 2 for a wide glyph and -1 for one that
  // cannot be printed. Either would upset the fixed 80 columns.
  GlyphTable glyphs = MakeGlyphTable([](wchar_t c) {
    if (c == L'\u263A') return 2;   // the smiley, wide here
    if (c == L'\u2554') return -1;  // a box corner this locale cannot show
    return 1;
  });
  EXPECT_EQ(glyphs[0x01], L'?');
  EXPECT_EQ(glyphs[0xC9], L'?');
  EXPECT_EQ(glyphs[0x03], L'\u2665');
  EXPECT_EQ(glyphs['A'], L'A');
  // Byte 0 is drawn as a blank.
  EXPECT_EQ(glyphs[0], L' ');
  for (int b = 0; b < 256; ++b) {
    if (b == 0x01 || b == 0xC9) continue;
    ASSERT_EQ(glyphs[b], static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(b)))) << b;
  }
}

TEST(FrameDiffTest, TheNoticeNamesTheSizeAndWrapsAtBlanks) {
  struct Case {
    int rows, columns;
    std::vector<std::string> lines;
  };
  // Lines break before the word that would pass the width: "terminal of at least" is exactly 20
  // characters and still fits. At width 5, "dorvale" is split into "dorva" and "le". Lines beyond
  // the height are dropped, so no rows give no lines.
  const std::vector<Case> cases = {
      {10,
       40,
       {"dorvale needs a terminal of at least 80", "columns by 25 rows; this one is 40 by",
        "10. Please enlarge it."}},
      {25,
       79,
       {"dorvale needs a terminal of at least 80 columns by 25 rows; this one is 79 by",
        "25. Please enlarge it."}},
      {3, 20, {"dorvale needs a", "terminal of at least", "80 columns by 25"}},  // cut to the height
      {4, 5, {"dorva", "le", "needs", "a"}},  // a word wider than the terminal is cut
      {0, 40, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NoticeLines(c.rows, c.columns), c.lines) << c.rows << "x" << c.columns;
}

TEST(FrameDiffTest, APlainScreenHoldsTheRowsThatAreNotBlankInRunsOfOneVideo) {
  Screen s;
  s.SetCursor(2, 3);
  s.PrintText("left  ", PrintEnd::kNone);
  s.SetColors(0, 7);
  s.PrintText("rev", PrintEnd::kNone);
  s.PrintText(" ", PrintEnd::kNone);
  s.SetColors(7, 0);
  s.PrintText("\x01 right   ");
  s.SetCursor(16, 13);
  s.SetColors(0, 7);
  s.PrintText("Type exit to return from DOS");
  s.SetColors(7, 0);
  PlainPlan plan = PlanPlainScreen(CaptureFrame(s), kGlyphs, 25, 80);
  std::vector<PlainRun> want = {{1, 2, "left  ", false},
                                {1, 8, "rev ", true},
                                {1, 12, "\u263a right", false},
                                {15, 12, "Type exit to return from DOS", true}};
  EXPECT_EQ(plan.runs, want);
  EXPECT_EQ(plan.cursor, (Place{16, 0}));

  // A terminal smaller than the model gets what fits of it.
  plan = PlanPlainScreen(CaptureFrame(s), kGlyphs, 10, 10);
  want = {{1, 2, "left  ", false}, {1, 8, "re", true}};
  EXPECT_EQ(plan.runs, want);
  EXPECT_EQ(plan.cursor, (Place{9, 0}));
  EXPECT_TRUE(PlanPlainScreen(CaptureFrame(Screen()), kGlyphs, 25, 80).runs.empty());
}

// Both dimensions must reach the minimum; a spare row does not make up for a missing column.
TEST(FrameDiffTest, OnlyEightyByTwentyFiveOrMoreHoldsTheModel) {
  EXPECT_TRUE(FitsModel(25, 80));
  EXPECT_TRUE(FitsModel(50, 132));
  EXPECT_FALSE(FitsModel(24, 80));
  EXPECT_FALSE(FitsModel(25, 79));
  EXPECT_FALSE(FitsModel(10, 40));
}

TEST_F(RendererTest, TheCursorGoesWhereThePcShowsItInItsShape) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> edit;
    Place place;
    int mode;
  };
  // Places count from 0, modes are 0 for hidden, 1 for the normal cursor and 2 for a block. After
  // a character in column 80 the cursor has not wrapped yet and is shown on that column: ten
  // characters from column 71 of row 25 end at {24, 79}. An empty row or column in SetCursor
  // leaves the position alone.
  const std::vector<Case> cases = {
      {"home", [](Screen&) {}, {0, 0}, 1},
      {"at a prompt", [](Screen& s) { s.SetCursor(24, 22); }, {23, 21}, 1},
      {"pending after column 80",
       [](Screen& s) {
         s.SetCursor(3, 1);
         s.PrintText(std::string(80, 'x'), PrintEnd::kNone);
       },
       {2, 79},
       1},
      {"pending on the keyboard line",
       [](Screen& s) {
         s.SetCursor(25, 71);
         s.PrintText(std::string(10, 'x'), PrintEnd::kNone);
       },
       {24, 79},
       1},
      {"hidden", [](Screen& s) { s.SetCursor(std::nullopt, std::nullopt, false); }, {0, 0}, 0},
      {"a block", [](Screen& s) { s.SetCursor(std::nullopt, std::nullopt, true, 0); }, {0, 0}, 2},
      {"a thin one below", [](Screen& s) { s.SetCursor(std::nullopt, std::nullopt, true, 12); }, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.edit(s);
    // A new renderer for each case: its first plan has to carry both cursor and mode, while later
    // plans leave out what did not change.
    FrameRenderer r(ColourMode::kEight, kGlyphs, 25, 80);
    DrawPlan plan = r.Present(s);
    ASSERT_TRUE(plan.cursor);
    EXPECT_EQ(*plan.cursor, c.place);
    EXPECT_EQ(plan.cursorMode, c.mode);
    EXPECT_EQ(CursorMode(CaptureFrame(s)), c.mode);
  }
}

TEST_F(RendererTest, AnUnchangedModelDrawsNothingAndACursorMoveOnlyMovesIt) {
  screen.PrintText("CQ CQ");
  EXPECT_TRUE(Whole(Present())) << "the first frame";
  DrawPlan same = Present();
  // With no change there is not even a refresh, so an idle program writes nothing to the terminal.
  EXPECT_FALSE(same.refresh);
  EXPECT_TRUE(same.cells.empty());
  EXPECT_FALSE(same.cursor);

  screen.SetCursor(5, 7);
  DrawPlan moved = Present();
  EXPECT_TRUE(moved.cells.empty());
  EXPECT_FALSE(moved.erase);
  EXPECT_EQ(moved.cursor, (Place{4, 6}));
  EXPECT_TRUE(moved.refresh);
  EXPECT_FALSE(moved.cursorMode) << "the shape did not change";

  // Printing also moves the cursor, yet only the one new cell is drawn.
  screen.PutChar('K');
  DrawPlan one = Present();
  ASSERT_EQ(one.cells.size(), 1u);
  EXPECT_EQ(one.cells[0].glyph, L'K');
  EXPECT_EQ(window.Mismatch(screen, ColourMode::kEight), "");
}

TEST_F(RendererTest, EverythingIsDrawnAgainAfterEachEventThatLosesTheTerminal) {
  struct Case {
    const char* name;
    // The event works on the rig of its own case, and the plan it returns is the one that must
    // redraw everything.
    std::function<DrawPlan(Rig&)> event;  // returns the plan that follows it
  };
  const std::vector<Case> cases = {
      {"a resize to the same size", [](Rig& t) { return t.Resize(25, 80); }},
      {"a resize larger", [](Rig& t) { return t.Resize(50, 132); }},
      {"a command shell",
       [](Rig& t) {
         t.renderer.Suspend();
         DrawPlan resumed = t.Resume();
         // Resuming only asks for a repaint; the cells come with the next Present, which must not
         // skip them because the model is unchanged.
         EXPECT_TRUE(resumed.repaint && resumed.refresh && resumed.cells.empty());
         DrawPlan next = t.Present();  // with the model unchanged
         EXPECT_EQ(next.cursorMode, 1) << "the shell may have left the cursor in any shape";
         return next;
       }},
      {"a terminal too small, then big enough",
       [](Rig& t) {
         DrawPlan small = t.Resize(10, 40);
         EXPECT_TRUE(small.repaint && small.erase && small.cells.empty());
         EXPECT_EQ(small.notice, NoticeLines(10, 40));
         EXPECT_EQ(small.cursorMode, 0) << "no cursor on the notice";
         // Printed while only the notice can be shown. The check of the window after the loop's
         // event proves that this text is not lost.
         t.screen.PrintText("while small");
         DrawPlan again = t.Present();
         EXPECT_TRUE(again.cells.empty());
         EXPECT_EQ(again.notice, NoticeLines(10, 40)) << "the model changed: the notice stays";
         return t.Resize(25, 80);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.screen.PrintText("73 de N0CALL");
    // Draws a first frame, so that the event has something to lose.
    t.Present();
    DrawPlan after = c.event(t);
    EXPECT_TRUE(Whole(after));
    EXPECT_EQ(t.window.cursorMode, 1) << "the cursor shown again";
    EXPECT_EQ(t.window.Mismatch(t.screen, ColourMode::kEight), "");
  }
}

TEST_F(RendererTest, TheRegionScrollsAsTheModelDidButNeverOverATerminalLost) {
  // Lines that share no letter with those a region above them, so that
  // scrolling always pays.
  int next = 1;
  auto receive = [&](int count) {
    for (int end = next + count; next < end; ++next)
      screen.PrintText(std::string(20, static_cast<char>('a' + next % 26)) + std::to_string(next));
  };
  auto scrollOf = [](const DrawPlan& plan) { return plan.scroll ? plan.scroll->count : 0; };
  screen = Receiving();
  Present();
  struct Step {
    int lines;
    int scroll;
  };
  for (Step step : {Step{1, 1}, Step{5, 5}, Step{0, 0}, Step{23, 23}}) {
    receive(step.lines);
    if (step.lines == 0) screen.SetCursor(24, 30);
    DrawPlan plan = Present();
    EXPECT_EQ(scrollOf(plan), step.scroll) << step.lines << " lines";
    if (plan.scroll) {
      EXPECT_EQ(*plan.scroll, (Scroll{0, 23, step.scroll}));
    }
    EXPECT_EQ(window.Mismatch(screen, ColourMode::kEight), "") << step.lines << " lines";
  }

  // Lines that came before the terminal was lost are not scrolled on it
  // again: what follows the loss draws the model whole.
  receive(2);
  DrawPlan resized = Resize(25, 80);
  EXPECT_TRUE(Whole(resized) && !resized.scroll) << "the frame before the lines, drawn whole";
  EXPECT_EQ(scrollOf(Present()), 2) << "and the lines scrolled in over it";
  receive(3);
  renderer.Suspend();
  Resume();
  DrawPlan afterShell = Present();
  EXPECT_TRUE(Whole(afterShell) && !afterShell.scroll) << "after a shell";
  receive(2);
  Resize(10, 40);
  Present();
  DrawPlan enlarged = Resize(25, 80);
  EXPECT_TRUE(Whole(enlarged) && !enlarged.scroll) << "after the notice";
  receive(1);
  EXPECT_EQ(scrollOf(Present()), 1) << "scrolling goes on after each";
  EXPECT_EQ(window.Mismatch(screen, ColourMode::kEight), "");
}

TEST_F(RendererTest, AResizeBeforeTheFirstFrameOrDuringAShellDrawsNothing) {
  // Before the first Present there is no model to draw, so the renderer only notes the size and
  // asks for a repaint.
  DrawPlan early = Resize(30, 90);
  EXPECT_TRUE(early.repaint);
  EXPECT_FALSE(early.refresh);
  EXPECT_TRUE(early.cells.empty() && early.notice.empty());
  Present();
  renderer.Suspend();
  screen.PrintText("typed meanwhile");
  // Ignored altogether, size included: Rows stays 30 until Resume brings the size that holds when
  // the shell has ended.
  DrawPlan during = Resize(10, 40);
  EXPECT_FALSE(during.repaint || during.refresh);
  EXPECT_FALSE(Present().refresh) << "nothing is drawn while the shell has the terminal";
  EXPECT_EQ(renderer.Rows(), 30);
  Resume(10, 40);
  EXPECT_EQ(renderer.Rows(), 10);
  EXPECT_EQ(Present().notice, NoticeLines(10, 40));
}

TEST_F(RendererTest, BellsRingOncePerBellUpToEightAFrame) {
  struct Step {
    int newBells;
    bool suspended;
    int rung;
  };
  // Of the 20 bells 8 ring and the other 12 are dropped, not saved up: the step after the shell
  // rings only the 2 that came while it ran, not 14.
  const std::vector<Step> steps = {
      {0, false, 0},  {1, false, 1}, {3, false, 3}, {0, false, 0},
      {20, false, 8}, {2, true, 0},  {0, false, 2},  // held back while a shell ran, rung after
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Byte 7 rings the bell in the model instead of being drawn.
    for (int b = 0; b < steps[i].newBells; ++b) screen.PutChar(7);
    if (steps[i].suspended)
      renderer.Suspend();
    else if (renderer.Suspended())
      Resume();
    EXPECT_EQ(Present().bells, steps[i].rung) << "step " << i;
  }
  Screen fresh;  // a new model starts its count over
  // The new count, 0, is below what the renderer saw last; the difference must not be taken for
  // bells.
  EXPECT_EQ(renderer.Present(fresh).bells, 0);
  fresh.PutChar(7);
  EXPECT_EQ(renderer.Present(fresh).bells, 1);
}

TEST_F(RendererTest, AnyRunOfChangesLeavesTheWindowShowingTheModel) {
  std::mt19937 random(232);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int rows = 25, columns = 80;
  Present();
  for (int step = 0; step < 400; ++step) {
    switch (pick(0, 9)) {
      case 0: screen.ClearScreen(); break;
      case 1: screen.SetCursor(pick(1, 25), pick(1, 80), pick(0, 3) != 0, pick(0, 12)); break;
      case 2: screen.SetColors(pick(0, 31), pick(0, 15)); break;
      case 3:
        rows = pick(0, 1) ? 25 : pick(5, 40);
        columns = pick(0, 1) ? 80 : pick(20, 132);
        Resize(rows, columns);
        break;
      case 4:
        renderer.Suspend();
        Resume(rows, columns);
        break;
      default:
        for (int n = pick(1, 120); n > 0; --n) screen.PutChar(static_cast<std::uint8_t>(pick(0, 255)));
    }
    Present();
    SCOPED_TRACE("step " + std::to_string(step));
    if (FitsModel(rows, columns)) {
      ASSERT_EQ(window.Mismatch(screen, ColourMode::kEight), "");
      ASSERT_EQ(window.cursorMode, CursorMode(CaptureFrame(screen)));
    } else {
      ASSERT_EQ(window.notice, NoticeLines(rows, columns));
      ASSERT_EQ(window.cursorMode, 0);
    }
  }
}

TEST_F(RendererTest, AnyRunOfReceivedLinesLeavesTheWindowShowingTheModel) {
  std::mt19937 random(9600);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int rows = 25, columns = 80, scrolled = 0;
  Present();
  for (int step = 0; step < 600; ++step) {
    switch (pick(0, 19)) {
      case 0: screen.ClearScreen(); break;
      case 1:
        screen.PutChar(12);  // a form feed blanks the region
        break;
      case 2: screen.SetColors(pick(0, 31), pick(0, 15)); break;
      case 3:
        screen.SetCursor(25, pick(1, 80));
        screen.PrintText(std::string(pick(1, 20), static_cast<char>(pick('a', 'z'))), PrintEnd::kNone);
        screen.SetCursor(24, 1);
        break;
      case 4:
        rows = pick(0, 3) ? 25 : pick(10, 30);
        columns = pick(0, 3) ? 80 : pick(40, 100);
        Resize(rows, columns);
        break;
      case 5:
        renderer.Suspend();
        Resume(rows, columns);
        break;
      case 6: screen.SetColors(7, 0); break;
      default:
        // Lines of every length, a burst of them now and then, some the
        // same as the one before.
        for (int n = pick(0, 3) ? pick(1, 3) : pick(4, 60); n > 0; --n) {
          std::string line(pick(0, 90), static_cast<char>(pick('A', 'F')));
          screen.PrintText(line);
        }
    }
    DrawPlan plan = Present();
    if (plan.scroll) ++scrolled;
    SCOPED_TRACE("step " + std::to_string(step));
    if (FitsModel(rows, columns))
      ASSERT_EQ(window.Mismatch(screen, ColourMode::kEight), "");
    else
      ASSERT_EQ(window.notice, NoticeLines(rows, columns));
  }
  EXPECT_GT(scrolled, 100) << "the run hardly scrolled";
}

}  // namespace
}  // namespace dorvale
