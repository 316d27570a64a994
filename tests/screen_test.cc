#include "console/screen.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace dorvale {
namespace {

// Fills rows 1 to 25 with their own number, so scrolling shows.
void NumberRows(Screen& s) {
  for (int r = 1; r <= 25; ++r) {
    s.SetCursor(r, 1);
    s.PrintText("row" + std::to_string(r), PrintEnd::kNone);
  }
}

TEST(ScreenTest, LineEndStepsDownUntilRow24ThenScrollsOnlyTheScrollRegion) {
  struct Case {
    int row;
    int expectRow;
    bool scrolls;
  };
  for (Case c : {Case{1, 2, false}, Case{23, 24, false}, Case{24, 24, true}, Case{25, 24, true}}) {
    Screen s;
    NumberRows(s);
    s.SetCursor(c.row, 10);
    s.LineEnd();
    EXPECT_EQ(s.CursorRow(), c.expectRow) << "from row " << c.row;
    EXPECT_EQ(s.CursorColumn(), 1);
    EXPECT_EQ(s.RowText(1), c.scrolls ? "row2" : "row1") << "from row " << c.row;
    EXPECT_EQ(s.RowText(24), c.scrolls ? "" : "row24");
    EXPECT_EQ(s.RowText(25), "row25") << "row 25 never scrolls";
    EXPECT_EQ(s.Scrolls(), c.scrolls ? 1u : 0u) << "from row " << c.row;
  }
}

TEST(ScreenTest, ColumnEightyLeavesCursorPendingUntilTheNextCharacter) {
  Screen s;
  s.SetCursor(5, 79);
  s.PrintText("AB", PrintEnd::kNone);
  EXPECT_TRUE(s.Pending());
  EXPECT_EQ(s.CursorRow(), 6);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.RowText(6), "");
  s.PutChar('C');
  EXPECT_EQ(s.RowText(6), "C");
  EXPECT_EQ(s.CursorColumn(), 2);
}

TEST(ScreenTest, LineEndInPendingStateCountsOnce) {
  Screen s;
  s.SetCursor(5, 1);
  s.PrintText(std::string(80, 'x'));
  EXPECT_EQ(s.CursorRow(), 6);
  s.PrintText("next", PrintEnd::kNone);
  EXPECT_EQ(s.RowText(6), "next") << "no empty row after a full row";
}

TEST(ScreenTest, PendingOnRows24And25ReportsRow24AndScrollsOnNextCharacter) {
  for (int row : {24, 25}) {
    Screen s;
    NumberRows(s);
    s.SetCursor(row, 80);
    s.PutChar('z');
    EXPECT_EQ(s.CursorRow(), 24);
    EXPECT_EQ(s.CursorColumn(), 1);
    EXPECT_EQ(s.RowText(1), "row1") << "nothing scrolls before the next character";
    EXPECT_EQ(s.Scrolls(), 0u);
    s.PutChar('y');
    EXPECT_EQ(s.RowText(1), "row2");
    EXPECT_EQ(s.RowText(24), "y");
    EXPECT_EQ(s.Scrolls(), 1u);
  }
}

TEST(ScreenTest, ItemThatDoesNotFitStartsOnTheNextRowUnlessInColumnOne) {
  Screen s;
  s.SetCursor(3, 76);
  s.PrintText("123456", PrintEnd::kNone);
  EXPECT_EQ(s.RowText(3), "");
  EXPECT_EQ(s.RowText(4), "123456");

  Screen exact;
  exact.SetCursor(3, 75);
  exact.PrintText("123456", PrintEnd::kNone);
  EXPECT_EQ(exact.RowText(3).substr(74), "123456") << "an item that just fits stays";
  EXPECT_TRUE(exact.Pending());
}

TEST(ScreenTest, ItemLongerThanEightyIsSplitAtColumnEighty) {
  Screen s;
  s.SetCursor(2, 1);
  std::string text(100, 'a');
  text[79] = 'B';
  text[80] = 'C';
  s.PrintText(text, PrintEnd::kNone);
  EXPECT_EQ(s.RowText(2).size(), 80u);
  EXPECT_EQ(s.RowText(2).back(), 'B');
  EXPECT_EQ(s.RowText(3), "C" + std::string(19, 'a'));

  Screen moved;
  moved.SetCursor(2, 10);
  moved.PrintText(text, PrintEnd::kNone);
  EXPECT_EQ(moved.RowText(2), "") << "a long item not in column 1 starts a new row";
  EXPECT_EQ(moved.RowText(3).back(), 'B');
}

TEST(ScreenTest, PrintZonesOnScreenNeedRoomForTheZoneAndOneMore) {
  struct Case {
    int column;
    int expectRow;
    int expectColumn;
  };
  for (Case c : {Case{1, 1, 15}, Case{2, 1, 15}, Case{14, 1, 15}, Case{15, 1, 29}, Case{43, 1, 57},
                 Case{44, 1, 57}, Case{53, 1, 57}, Case{57, 2, 1}, Case{70, 2, 1}}) {
    Screen s;
    s.SetCursor(1, c.column);
    s.PrintText("", PrintEnd::kNextZone);
    EXPECT_EQ(s.CursorRow(), c.expectRow) << "from column " << c.column;
    EXPECT_EQ(s.CursorColumn(), c.expectColumn) << "from column " << c.column;
  }
}

TEST(ScreenTest, ControlCodesActOnTheCursorAndOthersShowAsSymbols) {
  struct Case {
    std::uint8_t code;
    int expectRow, expectColumn;
    bool shown;
  };
  // From (5, 10).
  for (Case c :
       {Case{9, 5, 17, false}, Case{10, 6, 1, false}, Case{13, 6, 1, false}, Case{11, 1, 1, false},
        Case{28, 5, 11, false}, Case{29, 5, 9, false}, Case{30, 4, 10, false}, Case{31, 6, 10, false},
        Case{1, 5, 11, true}, Case{27, 5, 11, true}, Case{8, 5, 11, true}, Case{200, 5, 11, true}}) {
    Screen s;
    s.SetCursor(5, 10);
    s.PutChar(c.code);
    EXPECT_EQ(s.CursorRow(), c.expectRow) << "code " << int(c.code);
    EXPECT_EQ(s.CursorColumn(), c.expectColumn) << "code " << int(c.code);
    EXPECT_EQ(s.At(5, 10).ch == c.code, c.shown) << "code " << int(c.code);
  }
}

TEST(ScreenTest, BellAndFormFeed) {
  Screen s;
  NumberRows(s);
  s.SetCursor(10, 4);
  s.PutChar(7);
  EXPECT_EQ(s.BellCount(), 1u);
  EXPECT_EQ(s.CursorColumn(), 4) << "the bell moves nothing";
  s.PutChar(12);
  EXPECT_EQ(s.RowText(1), "");
  EXPECT_EQ(s.RowText(24), "");
  EXPECT_EQ(s.RowText(25), "row25") << "a form feed clears the scroll region only";
  EXPECT_EQ(s.Scrolls(), 0u) << "nor does it count as scrolling";
  EXPECT_EQ(s.CursorRow(), 1);
}

TEST(ScreenTest, SetCursorOffTheScreenIsError5) {
  struct Case {
    int row, column;
  };
  for (Case c : {Case{0, 1}, Case{26, 1}, Case{1, 0}, Case{1, 81}}) {
    Screen s;
    try {
      s.SetCursor(c.row, c.column);
      ADD_FAILURE() << c.row << "," << c.column << " accepted";
    } catch (const BasicError& e) {
      EXPECT_EQ(e.number(), 5);
    }
  }
  Screen s;
  s.SetKeyDisplay(true);
  EXPECT_THROW(s.SetCursor(25, 1), BasicError) << "row 25 belongs to the key display";
  s.SetKeyDisplay(false);
  EXPECT_NO_THROW(s.SetCursor(25, 1));
}

TEST(ScreenTest, NumbersPrintWithSignOrBlankAndOneTrailingBlank) {
  struct Case {
    double value;
    const char* text;
  };
  for (Case c : {Case{5, " 5 "}, Case{-3, "-3 "}, Case{0, " 0 "}, Case{64000, " 64000 "}, Case{0.5, " .5 "},
                 Case{-2.25, "-2.25 "}, Case{53687091200.0, " 53687091200 "}}) {
    EXPECT_EQ(FormatNumber(c.value), c.text);
  }
  Screen s;
  s.PrintNumber(64000, PrintEnd::kNone);
  EXPECT_EQ(s.RowText(1), " 64000");
  EXPECT_EQ(s.CursorColumn(), 8);
}

TEST(ScreenTest, TextKeepsTheColoursInForceWhenWritten) {
  Screen s;
  s.SetColors(0, 7);
  s.PrintText("R", PrintEnd::kNone);
  s.SetColors(7, 0);
  s.PrintText("N", PrintEnd::kNone);
  EXPECT_EQ(s.At(1, 1), (Cell{'R', 0, 7}));
  EXPECT_EQ(s.At(1, 2), (Cell{'N', 7, 0}));
}

}  // namespace
}  // namespace dorvale
