#include "console/function_key_menu.h"

#include <gtest/gtest.h>

#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

const std::string kChoice = "                CHOICE:?";
const char* const kDefaults[] = {"ENTER", "UP TO", "15 CHARACTERS", "PER KEY", "FIVE",
                                 "SIX",   "SEVEN", "EIGHT",         "NINE",    ""};

class FunctionKeyMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.screen.SetCursor(Screen::kBottomLine, 1);
  }
  // Runs the menu with `typed` (one key per character), which must end it.
  void Menu(const std::string& typed) {
    f.keys.Type(typed);
    keyText = "left over";
    FunctionKeyMenu(f.con, keyText);
    EXPECT_TRUE(f.keys.Empty()) << typed;
    EXPECT_EQ(keyText, "");
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (int k = 1; k <= 10; ++k) texts.push_back(f.keyboard.FunctionKeyText(k));
    return texts;
  }
  // Tells whether a row of the screen is exactly `text`.
  bool OnScreen(const std::string& text) const {
    for (int r = 1; r <= Screen::kRows; ++r)
      if (f.screen.RowText(r) == text) return true;
    return false;
  }
  StationFixture f;
  std::string keyText;
};

TEST_F(FunctionKeyMenuTest, ShowsTheMenuAndReturnsToComModeOnThree) {
  bool asked = false;
  f.clock.whenStuck = [&] {
    asked = true;
    EXPECT_TRUE(
        ShowsExactly(f.screen, {
                                   {7, std::string(19, ' ') + " ---------- FUNCTION KEY MENU ----------"},
                                   {10, std::string(25, ' ') + "1. View Function keys"},
                                   {12, std::string(25, ' ') + "2. Change keys"},
                                   {14, std::string(25, ' ') + "3. RETURN to return to com mode"},
                                   {16, kChoice},
                               }));
    EXPECT_EQ(f.screen.CursorColumn(), 26);
    f.keys.Type("3\r");
    return true;
  };
  Menu("");
  EXPECT_TRUE(asked);
  EXPECT_TRUE(
      ShowsExactly(f.screen, {
                                 {6, std::string(19, ' ') + " ---------- FUNCTION KEY MENU ----------"},
                                 {9, std::string(25, ' ') + "1. View Function keys"},
                                 {11, std::string(25, ' ') + "2. Change keys"},
                                 {13, std::string(25, ' ') + "3. RETURN to return to com mode"},
                                 {15, kChoice + " 3"},
                                 {23, "Com Mode>"},
                             }));
  EXPECT_EQ(VideoOf(f.screen, 23), "rrrrrrrrr");
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.screen.CursorColumn(), 1);
}

TEST_F(FunctionKeyMenuTest, OnlyAnExactChoiceCounts) {
  Menu("03\r3.\r4\r\r 3 \r");
  for (int r = 15; r <= 19; ++r) EXPECT_EQ(f.screen.RowText(r).substr(0, kChoice.size()), kChoice);
  EXPECT_EQ(f.screen.RowText(15), kChoice + " 03");
  EXPECT_EQ(f.screen.RowText(16), kChoice + " 3.");
  EXPECT_EQ(f.screen.RowText(17), kChoice + " 4");
  EXPECT_EQ(f.screen.RowText(18), kChoice);
  EXPECT_EQ(f.screen.RowText(19), kChoice + "  3");
}

TEST_F(FunctionKeyMenuTest, ViewListsTheKeysAndWaitsForAKey) {
  bool waited = false;
  f.clock.whenStuck = [&] {
    if (waited) return false;
    waited = true;
    testing::ScreenRows rows = {{25, "HIT any KEY to continue"}};
    for (int k = 1; k <= 10; ++k) {
      std::string line = "F" + std::to_string(k) + (k < 10 ? "  " : " ") + kDefaults[k - 1];
      while (line.back() == ' ') line.pop_back();
      rows[10 + k] = line;
    }
    EXPECT_TRUE(ShowsExactly(f.screen, rows));
    f.keys.Type(" 3\r");  // the key is taken, then the menu's choice
    return true;
  };
  Menu("1\r");
  EXPECT_TRUE(waited);
}

TEST_F(FunctionKeyMenuTest, AFunctionKeyAnsweringTheWaitTypesTheRestIntoTheMenu) {
  f.keys.Type("1\r");
  f.keys.Press(ExtendedKey(kScanF1));  // "ENTER": "E" ends the wait
  Menu("\r3\r");
  EXPECT_TRUE(OnScreen(kChoice + " NTER"));
}

TEST_F(FunctionKeyMenuTest, ChangesAKeyForTheRestOfTheRun) {
  struct Case {
    const char* typed;  // after "2" at the menu, up to the menu again
    int key;            // 0: nothing changes
    const char* text;
  };
  const Case cases[] = {
      {"5\rHELLO\r", 5, "HELLO"},
      {"2.5\rX\r", 2, "X"},
      {"3.5\rY\r", 4, "Y"},
      {"10.5\rTEN\r", 10, "TEN"},
      {"1\rABCDEFGHIJKLMNOPQRS\r", 1, "ABCDEFGHIJKLMNO"},
      {"1\r  padded  \r", 1, "padded"},
      {"1\ra,b\r\"a, b \"\r", 1, "a, b "},
      {"7\r\r", 0, ""},
      {"\r", 0, ""},
      {"0\r", 0, ""},
      {"x\r6\rSIXTY\r", 6, "SIXTY"},  // not a number: asked again
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.UseDefaults();
    g.keys.Type(std::string("2\r") + c.typed + "3\r");
    std::string text;
    FunctionKeyMenu(g.con, text);
    EXPECT_TRUE(g.keys.Empty()) << c.typed;
    for (int k = 1; k <= 10; ++k)
      EXPECT_EQ(g.keyboard.FunctionKeyText(k), k == c.key ? c.text : kDefaults[k - 1])
          << c.typed << " F" << k;
  }
}

TEST_F(FunctionKeyMenuTest, TheChangeQuestionsStandBelowTheirHeading) {
  Menu("2\r5\rHELLO\r3\r");
  EXPECT_FALSE(OnScreen("To exit NO change hit return")) << "the menu was drawn again";
  StationFixture g;
  g.keys.Type("4\r");
  bool asked = false;
  g.clock.whenStuck = [&] {
    asked = true;
    EXPECT_TRUE(ShowsExactly(g.screen, {
                                           {15, "To exit NO change hit return"},
                                           {17, "ENTER: Function key # ? 4"},
                                           {18, "ENTER: Function key string: ?"},
                                       }));
    g.keys.Type("\r");
    return true;
  };
  ChangeFunctionKey(g.con);
  EXPECT_TRUE(asked);
}

TEST_F(FunctionKeyMenuTest, AKeyNumberOutsideOneToTenChangesNothing) {
  for (const char* number : {"11", "-1", "0.4", "10.6", "-0.6", "1e9"}) {
    StationFixture g;
    g.UseDefaults();
    g.keys.Type(std::string("2\r") + number + "\r");
    bool told = false;
    g.clock.whenStuck = [&] {
      if (told) return false;
      told = true;
      EXPECT_EQ(g.screen.RowText(25), "Function key 1 to 10 only - HIT any KEY to continue") << number;
      EXPECT_EQ(VideoOf(g.screen, 25), std::string(51, 'r')) << number;
      g.keys.Type(" 3\r");  // the key, then the menu again
      return true;
    };
    std::string text;
    FunctionKeyMenu(g.con, text);
    EXPECT_TRUE(told) << number;
    EXPECT_TRUE(g.keys.Empty()) << number;
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(g.keyboard.FunctionKeyText(k), kDefaults[k - 1]) << number;
  }
}

TEST_F(FunctionKeyMenuTest, AChangedKeyTypesItsNewTextOnly) {
  Menu("2\r1\rABCDEFGHIJKLMNOPQRS\r3\r");
  f.keys.Press(ExtendedKey(kScanF1));
  f.keys.Type("z");
  std::string read;
  for (int i = 0; i < 16; ++i) read += f.keyboard.ReadKey();
  EXPECT_EQ(read, "ABCDEFGHIJKLMNOz");
}

}  // namespace
}  // namespace dorvale
