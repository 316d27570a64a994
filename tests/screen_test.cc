#include "console/screen.h"

#include <gtest/gtest.h>

namespace dorvale {
namespace {

TEST(ScreenTest, PrintsAtCursor) {
  Screen s;
  s.PrintText("HELLO");
  EXPECT_EQ(s.RowText(1), "HELLO");
  EXPECT_EQ(s.CursorRow(), 2);
}

}  // namespace
}  // namespace dorvale
