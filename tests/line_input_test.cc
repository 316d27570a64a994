#include "console/line_input.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::StationFixture;

class LineInputTest : public ::testing::Test {
 protected:
  StationFixture f;
};

TEST_F(LineInputTest, ShowsThePromptAndTakesTheTypedLine) {
  f.screen.SetCursor(10, 1);
  f.keys.Type("hello\r");
  EXPECT_EQ(InputLine(f.con, "Name"), "hello");
  EXPECT_EQ(f.screen.RowText(10), "Name? hello");
  EXPECT_EQ(f.screen.CursorRow(), 11) << "Enter ends the screen line";
}

TEST_F(LineInputTest, AnswersAreParsedAsOneItem) {
  struct Case {
    const char* typed;
    const char* answer;
  };
  for (Case c : {Case{"  hello  ", "hello"}, Case{"\"a, b\"", "a, b"}, Case{"  \" x \"  ", " x "},
                 Case{"\"open", "open"}, Case{"", ""}, Case{"3 word", "3 word"}}) {
    StationFixture g;
    g.keys.Type(std::string(c.typed) + "\r");
    EXPECT_EQ(InputLine(g.con, ""), c.answer) << c.typed;
  }
}

TEST_F(LineInputTest, AnAnswerThatIsNotOneItemIsAskedForAgain) {
  for (const char* typed : {"a,b", "\"x\" y"}) {
    StationFixture g;
    g.screen.SetCursor(5, 1);
    g.keys.Type(std::string(typed) + "\rok\r");
    EXPECT_EQ(InputLine(g.con, "Q"), "ok") << typed;
    EXPECT_EQ(g.screen.RowText(5), std::string("Q? ") + typed);
    EXPECT_EQ(g.screen.RowText(6), "");
    EXPECT_EQ(g.screen.RowText(7), "Redo from start");
    EXPECT_EQ(g.screen.RowText(8), "Q? ok");
  }
}

TEST_F(LineInputTest, BackspaceAndEscEditTheLineAndItsEcho) {
  f.screen.SetCursor(3, 1);
  f.keys.Type("abc\b\bx");
  f.keys.Press("\x1b");
  f.keys.Type("yz\bw\r");
  EXPECT_EQ(InputLine(f.con, ""), "yw");
  EXPECT_EQ(f.screen.RowText(3), "? yw");
}

TEST_F(LineInputTest, BackspaceTakesBackACharacterThatWrappedToTheNextRow) {
  f.screen.SetCursor(3, 1);
  f.keys.Type(std::string(78, 'a') + "bc\b\b\r");
  EXPECT_EQ(InputLine(f.con, ""), std::string(78, 'a'));
  EXPECT_EQ(f.screen.RowText(3), "? " + std::string(78, 'a'));
  EXPECT_EQ(f.screen.RowText(4), "");
}

TEST_F(LineInputTest, BackspaceTakesBackACharacterThatWrappedOffTheKeyboardLine) {
  // A line typed on row 25 continues on row 24, scrolling the region above;
  // taking it back must blank its own echo, not the row that scrolled up.
  f.screen.SetCursor(24, 1);
  f.screen.PrintText(std::string(80, 'M'), PrintEnd::kNone);
  f.screen.SetCursor(25, 1);
  f.keys.Type(std::string(78, 'a') + "bc\b\b\b\r");
  EXPECT_EQ(InputLine(f.con, ""), std::string(77, 'a'));
  EXPECT_EQ(f.screen.RowText(25), "? " + std::string(77, 'a'));
  EXPECT_EQ(f.screen.RowText(22), std::string(80, 'M')) << "scrolled up twice, untouched";
  EXPECT_EQ(f.screen.RowText(23), "") << "the wrapped part is taken back";
}

TEST_F(LineInputTest, CtrlCShowsBreakAndEndsTheProgram) {
  f.screen.SetCursor(4, 1);
  f.keys.Type("ab\x03");
  EXPECT_THROW(InputLine(f.con, "X"), ProgramExit);
  EXPECT_EQ(f.screen.RowText(4), "X? ab*Break*");
}

TEST_F(LineInputTest, NumbersMustParseWhole) {
  f.screen.SetCursor(1, 1);
  f.keys.Type("3 abc\r2.5\r");
  EXPECT_EQ(InputNumber(f.con, "N"), 2.5);
  EXPECT_EQ(f.screen.RowText(3), "Redo from start");
  StationFixture g;
  g.keys.Type("\r");
  EXPECT_EQ(InputNumber(g.con, "N"), 0) << "an empty answer is 0";
}

TEST_F(LineInputTest, FunctionKeyTextIsTypedIntoTheLine) {
  f.keyboard.SetFunctionKey(1, "CQ CQ");
  f.keys.Press(ExtendedKey(kScanF1));
  f.keys.Type(" DE\r");
  EXPECT_EQ(InputLine(f.con, ""), "CQ CQ DE");
}

}  // namespace
}  // namespace dorvale
