#include "base/basic_number.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace dorvale {
namespace {

TEST(BasicNumberTest, ValueOfTheNumberAtTheStart) {
  struct Case {
    const char* text;
    double value;
  };
  for (Case c :
       {Case{"5", 5},       Case{"  3", 3},   Case{"\t\n 7", 7}, Case{"3 word", 3}, Case{"2.5", 2.5},
        Case{"-4", -4},     Case{"+6", 6},    Case{".5", 0.5},   Case{"1E3", 1000}, Case{"1e", 1},
        Case{"1.5D2", 150}, Case{"&H1B", 27}, Case{"&h1b", 27},  Case{"&O17", 15},  Case{"&HFFFF", -1},
        Case{"&H", 0},      Case{"x", 0},     Case{"", 0},       Case{"REM 5", 0},  Case{"- 5", 0},
        Case{"12abc", 12},  Case{"0.4", 0.4}, Case{"300", 300}}) {
    EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(BasicNumberTest, WholeNumberAcceptsOnlyOneNumberBetweenBlanks) {
  EXPECT_EQ(WholeNumber(" 12 "), 12.0);
  EXPECT_EQ(WholeNumber(""), 0.0);
  EXPECT_EQ(WholeNumber("2.5"), 2.5);
  EXPECT_EQ(WholeNumber("&H10"), 16.0);
  EXPECT_FALSE(WholeNumber("3 abc"));
  EXPECT_FALSE(WholeNumber("abc"));
  EXPECT_FALSE(WholeNumber("3x"));
}

TEST(BasicNumberTest, RoundsHalvesToEven) {
  struct Case {
    double value, rounded;
  };
  for (Case c : {Case{2.5, 2}, Case{3.5, 4}, Case{0.4, 0}, Case{0.5, 0}, Case{1.5, 2}, Case{9.5, 10},
                 Case{-2.5, -2}, Case{9.4, 9}}) {
    EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
  }
}

TEST(BasicNumberTest, RoundToIntegerOverflowsOutside16Bits) {
  EXPECT_EQ(RoundToInteger(32767.4), 32767);
  EXPECT_EQ(RoundToInteger(-32768), -32768);
  for (double v : {32767.5, 40000.0, -32769.0, 1e300}) {
    try {
      RoundToInteger(v);
      ADD_FAILURE() << v;
    } catch (const BasicError& e) {
      EXPECT_EQ(e.number(), kOverflow);
    }
  }
}

}  // namespace
}  // namespace dorvale
