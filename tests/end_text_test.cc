#include "mailbox/end_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvale {
namespace {

const std::string kEnd = "*** DISCONNECTED";

TEST(EndTextTest, WhatIsHeldBack) {
  struct Case {
    std::string data;
    std::size_t held;
  };
  for (const Case& c : {
           Case{"plain data", 0},
           Case{"", 0},
           Case{"data*", 1},
           Case{"data*** DISC", 8},
           Case{"data" + kEnd, 16},
           Case{"data" + kEnd + "\r", 17},
           Case{"data" + kEnd + "\r\n", 18},
           Case{"data" + kEnd + "\r\r\n", 19},
           Case{"data" + kEnd + "\r" + kEnd + "\r\n", 35},
           Case{"data" + kEnd + kEnd + "\r\n", 34},
           Case{"data*** disconnected\r", 17},
           Case{kEnd + "\r" + kEnd + "\r\n", 35},
           Case{"data" + kEnd + "x", 0},
           Case{"data" + kEnd + "\r\nmore", 0},
           Case{"data**", 2},
           Case{"data*x", 0},
           Case{"data" + kEnd + "\r" + kEnd + "\r\n\r", 0},
       }) {
    EXPECT_EQ(HeldBackLength(c.data), c.held) << c.data;
  }
}

TEST(EndTextTest, WhatIsDroppedAtTheEnd) {
  struct Case {
    std::string held;
    std::size_t dropped;
  };
  for (const Case& c : {
           Case{"", 0},
           Case{"*** DISC", 0},  // a file may end so
           Case{kEnd, 16},
           Case{kEnd + "\r", 17},
           Case{kEnd + "\r\n", 18},
           Case{kEnd + "\r\r\n", 19},
           Case{kEnd + "\r" + kEnd + "\r\n", 35},
           Case{kEnd + kEnd + "\r\n", 34},
           Case{kEnd + "\r" + kEnd + "\r", 17},  // the file's own end text stays
           Case{"*** disconnected", 16},
       }) {
    EXPECT_EQ(EndTextLength(c.held), c.dropped) << c.held;
  }
}

TEST(EndTextTest, TheTncsReportGluedToTheEndTextIsKnown) {
  struct Case {
    std::string held;
    bool report;
  };
  for (const Case& c : {
           Case{kEnd + "\r" + kEnd + "\r\n", true},
           Case{"data" + kEnd + kEnd + "\r\n", true},
           Case{kEnd + "\r\n", false},              // the sender's end as a line, or the report: no telling
           Case{kEnd + "\r" + kEnd + "\r", false},  // the file's own end text, then the sender's
           Case{"", false},
       }) {
    EXPECT_EQ(EndTextHoldsReport(c.held), c.report) << c.held;
  }
}

TEST(EndTextTest, OnlyLineEnds) {
  EXPECT_TRUE(OnlyLineEnds(""));
  EXPECT_TRUE(OnlyLineEnds("\r\n\r\n"));
  EXPECT_FALSE(OnlyLineEnds("\r\nx"));
}

}  // namespace
}  // namespace dorvale
