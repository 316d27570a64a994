// End-to-end: the user's terminal resized under a running conversation.
// What the terminal shows is read from an emulator fed with dorvale's
// output, and held against the model that the screen dump publishes.
#include <gtest/gtest.h>

#include <string>

#include "support/station_run.h"

namespace dorvale::testing {
namespace {

// Tells whether the terminal shows exactly the model: every row, the
// reverse video and the cursor.
bool SameScreen(const ScreenDump& shown, const ScreenDump& model) {
  return shown.rows == model.rows && shown.reverse == model.reverse && shown.cursorRow == model.cursorRow &&
         shown.cursorColumn == model.cursorColumn;
}

// Tells whether a 40x10 terminal shows the notice and nothing else.
bool ShowsSmallNotice(const ScreenDump& d) {
  const std::vector<std::string> want = {"dorvale needs a terminal of at least 80",
                                         "columns by 25 rows; this one is 40 by",
                                         "10. Please enlarge it.",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         ""};
  return d.rows == want;
}

TEST(ResizeEndToEndTest, ASmallTerminalShowsTheNoticeThenTheExactScreenAgain) {
  StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000,RB15360"),
                 "wait-for HELLO 20\nconnect W1AW\nsend good morning\n"
                 "wait-for AWAY 20\nsend while you were away\nsend 73 de W1AW\n");
  ASSERT_TRUE(run.EnterConverse());
  run.Type("HELLO\r");
  ASSERT_TRUE(run.WaitText("good morning"));
  ScreenDump shown;
  EXPECT_TRUE(run.WaitShown([&](const ScreenDump& d) { return SameScreen(d, run.Screen()); }, 10, &shown))
      << "before any resize the terminal shows the model; row 1: " << shown.Row(1);

  run.Resize(10, 40);
  EXPECT_TRUE(run.WaitShown(ShowsSmallNotice, 10, &shown)) << "row 1 shown: " << shown.Row(1);

  // The conversation goes on behind the notice.
  run.Type("AWAY\r");
  ASSERT_TRUE(run.WaitText("73 de W1AW"));
  EXPECT_TRUE(run.WaitShown(ShowsSmallNotice, 10, &shown)) << "the notice stays; row 1: " << shown.Row(1);

  run.Resize(25, 80);
  EXPECT_TRUE(run.WaitShown([&](const ScreenDump& d) { return SameScreen(d, run.Screen()); }, 10, &shown));
  ScreenDump model = run.Screen();
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(shown.Row(r), model.Row(r)) << "row " << r;
    EXPECT_EQ(shown.reverse.at(r - 1), model.reverse.at(r - 1)) << "reverse video on row " << r;
  }
  EXPECT_EQ(shown.cursorRow, model.cursorRow);
  EXPECT_EQ(shown.cursorColumn, model.cursorColumn);
  EXPECT_TRUE(shown.Has("while you were away")) << "what came while the terminal was small";
  EXPECT_TRUE(shown.Has("Com Mode>"));

  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
