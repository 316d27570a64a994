#include "console/screen_routines.h"

#include <gtest/gtest.h>

namespace dorvale {
namespace {

// Writes each row's number on rows 1 to 25.
void NumberRows(Screen& s) {
  for (int r = 1; r <= 25; ++r) {
    s.SetCursor(r, 1);
    s.PrintText("row" + std::to_string(r), PrintEnd::kNone);
  }
}

class ScreenRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override { NumberRows(s); }
  Screen s;
};

TEST_F(ScreenRoutinesTest, EraseLeftOfCursorInColumnOneChangesNothing) {
  for (int row : {10, 25}) {
    s.SetCursor(row, 1);
    EraseLeftOfCursor(s);
    EXPECT_EQ(s.CursorRow(), row);
    EXPECT_EQ(s.CursorColumn(), 1);
    EXPECT_EQ(s.RowText(row - 1), "row" + std::to_string(row - 1)) << "never the previous row";
  }
}

TEST_F(ScreenRoutinesTest, EraseLeftOfCursorRightAfterColumnEightyChangesNothing) {
  s.SetCursor(10, 80);
  s.PutChar('x');
  EraseLeftOfCursor(s);
  EXPECT_EQ(s.At(10, 80).ch, 'x');
}

TEST_F(ScreenRoutinesTest, EraseLeftOfCursorOnKeyboardLineBlanksAndStepsBack) {
  s.SetCursor(25, 1);
  s.PrintText(std::string(45, 'k'), PrintEnd::kNone);
  s.SetCursor(25, 40);
  EraseLeftOfCursor(s);
  EXPECT_EQ(s.At(25, 39).ch, ' ');
  EXPECT_EQ(s.At(25, 40).ch, 'k');
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorColumn(), 39);
  EXPECT_EQ(s.RowText(1), "row1") << "nothing scrolls";
}

TEST_F(ScreenRoutinesTest, ClearBottomLineNeverScrolls) {
  s.SetCursor(24, 5);
  ClearBottomLine(s);
  EXPECT_EQ(s.RowText(1), "row1");
  EXPECT_EQ(s.RowText(23), "row23");
  EXPECT_EQ(s.RowText(24), "");
  EXPECT_EQ(s.RowText(25), "row25");
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorColumn(), 1);
}

TEST_F(ScreenRoutinesTest, NewLineClearKeyboardLineScrollsTwiceFromRow25AndOnceFromRow10) {
  s.SetCursor(25, 8);
  NewLineClearKeyboardLine(s);
  EXPECT_EQ(s.RowText(1), "row3");
  EXPECT_EQ(s.RowText(25), "");
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorColumn(), 1);

  Screen t;
  NumberRows(t);
  t.SetCursor(10, 3);
  NewLineClearKeyboardLine(t);
  EXPECT_EQ(t.RowText(1), "row2");
}

TEST_F(ScreenRoutinesTest, NewLineClearBottomLineLeavesRows23And24Blank) {
  s.SetCursor(12, 1);
  NewLineClearBottomLine(s);
  EXPECT_EQ(s.RowText(23), "");
  EXPECT_EQ(s.RowText(24), "");
  EXPECT_EQ(s.RowText(22), "row23");
  EXPECT_EQ(s.CursorRow(), 24);
}

TEST_F(ScreenRoutinesTest, ClearKeyboardLineRoutinesLeaveTheirCursor) {
  s.SetCursor(7, 7);
  ClearKeyboardLine(s);
  EXPECT_EQ(s.RowText(25), "");
  EXPECT_EQ(s.RowText(1), "row2") << "one scroll";
  EXPECT_EQ(s.CursorRow(), 25);
  ClearKeyboardLineAndScroll(s);
  EXPECT_EQ(s.RowText(1), "row3");
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorColumn(), 1);
}

TEST_F(ScreenRoutinesTest, ComModePromptOnBottomLineScrollsUpInReverseVideo) {
  s.SetCursor(24, 1);
  ShowComModePrompt(s);
  EXPECT_EQ(s.RowText(23), "Com Mode>");
  EXPECT_EQ(s.At(23, 1), (Cell{'C', 0, 7}));
  EXPECT_EQ(s.RowText(24), "");
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.Foreground(), 7) << "normal video afterwards";
}

TEST_F(ScreenRoutinesTest, HelpScreenEndsScrolledUpOnce) {
  ShowHelpScreen(s);
  EXPECT_EQ(s.RowText(6),
            std::string(9, ' ') + "Help Menu for control commands while in Communications mode");
  EXPECT_EQ(s.RowText(9).substr(12), "HIT THE ALT KEY ALONG WITH THE FOLLOWING KEY:");
  EXPECT_EQ(s.RowText(19).substr(12), "S   Set function keys         D   DOS SHELL");
  EXPECT_EQ(s.RowText(23).substr(12), "Communications mode,  Hit  ALT H   for help menu");
  EXPECT_EQ(s.RowText(24), "");
  EXPECT_EQ(s.RowText(25), "");
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorColumn(), 1);
}

}  // namespace
}  // namespace dorvale
