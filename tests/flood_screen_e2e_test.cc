// End-to-end: what the user's terminal shows of floods of received lines.
// dorvale in a pseudo-terminal against pk232sim; the terminal is an
// emulator fed with everything dorvale writes, held against the model that
// the screen dump publishes once each flood has been shown to its end.
// Between the floods the terminal is made small and large again, and the
// operator's shell (Alt-D) has it for a while.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/flood_text.h"
#include "support/scoped_env.h"
#include "support/station_run.h"
#include "support/temp_dir.h"

namespace dorvale::testing {
namespace {

// Tells whether the terminal shows exactly the model: every row, the
// reverse video and the cursor.
bool SameScreen(const ScreenDump& shown, const ScreenDump& model) {
  return shown.rows == model.rows && shown.reverse == model.reverse && shown.cursorRow == model.cursorRow &&
         shown.cursorColumn == model.cursorColumn;
}

// Waits until the terminal shows what the model holds; says what differs.
::testing::AssertionResult ShowsTheModel(StationRun& run) {
  ScreenDump shown, model;
  if (run.WaitShown([&](const ScreenDump& d) { return SameScreen(d, model = run.Screen()); }, 15, &shown))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (int r = 1; r <= 25; ++r)
    if (shown.Row(r) != model.Row(r) || shown.reverse.at(r - 1) != model.reverse.at(r - 1))
      failure << "\n  row " << r << " shows \"" << shown.Row(r) << "\", the model \"" << model.Row(r) << "\"";
  return failure << "\n  cursor " << shown.cursorRow << "," << shown.cursorColumn << ", the model's "
                 << model.cursorRow << "," << model.cursorColumn;
}

TEST(FloodScreenEndToEndTest, TheTerminalShowsTheModelAfterFloodsAResizeAndTheShell) {
  TempDir shellDir;
  shellDir.Put("shell.sh", "#!/bin/sh\necho 'in the shell'\nexit 0\n");
  ::chmod(shellDir.Path("shell.sh").c_str(), 0755);
  ScopedEnv shell("SHELL", shellDir.Path("shell.sh"));
  StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000,RB15360"),
                 "wait-for GO 60\nsend-file @DIR@/flood.txt\n"
                 "wait-for SMALL 60\nsend-file @DIR@/varied.txt\n"
                 "wait-for MORE 60\nsend-file @DIR@/more.txt\n");
  const int lines = 3000;
  run.dir().Put("flood.txt", FloodText(lines));
  run.dir().Put("varied.txt", VariedText(1500) + "end of the varied lines\r\n");
  run.dir().Put("more.txt", VariedText(700) + "the last line\r\n");
  ASSERT_TRUE(run.EnterConverse());

  run.Type("GO\r");
  char last[32];
  std::snprintf(last, sizeof last, "flood line %07d", lines);
  ASSERT_TRUE(run.WaitText(last, 60));
  EXPECT_TRUE(ShowsTheModel(run)) << "after a flood";

  // Lines that come while the terminal is too small are shown once it is
  // large again.
  run.Resize(10, 40);
  run.Type("SMALL\r");
  ASSERT_TRUE(run.WaitText("end of the varied lines", 60));
  run.Resize(25, 80);
  EXPECT_TRUE(ShowsTheModel(run)) << "after the small terminal";

  run.Alt('d');
  auto shellRan = [&] { return run.TerminalOutput().find("in the shell") != std::string::npos; };
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !shellRan() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(shellRan()) << "the shell never ran";
  EXPECT_TRUE(ShowsTheModel(run)) << "after the shell";
  run.Type("MORE\r");
  ASSERT_TRUE(run.WaitText("the last line", 60));
  EXPECT_TRUE(ShowsTheModel(run)) << "after a flood that followed the shell";
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
