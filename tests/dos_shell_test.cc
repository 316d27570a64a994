#include "files/dos_shell.h"

#include <gtest/gtest.h>

#include "link/tnc_routines.h"
#include "session/comms_loop.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

constexpr const char* kMailStatus = "Mail Mode>  Waiting for Mail for   N0CALL   hit Alt Q to return to menu";

class DosShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.screen.PrintText("traffic");
    f.station.session.keyText = "x";
  }
  StationFixture f;
};

TEST_F(DosShellTest, HandsTheTerminalOverWithThePortOpen) {
  OpenSerialPort(f.station);
  f.terminal.onSuspend = [&](const Screen& shown) {
    EXPECT_EQ(&shown, &f.screen) << "the shell starts below the notice the model shows";
    EXPECT_EQ(shown.CursorRow(), 17);
    EXPECT_EQ(shown.CursorColumn(), 1);
  };
  f.shell.whileRunning = [&] {
    EXPECT_TRUE(ShowsExactly(f.screen, {{16, std::string(12, ' ') + "Type exit to return from DOS"}}));
    EXPECT_EQ(VideoOf(f.screen, 16), std::string(12, '.') + std::string(28, 'r'));
    EXPECT_EQ(f.terminal.suspends, 1);
    EXPECT_EQ(f.terminal.resumes, 0);
    EXPECT_TRUE(f.port.IsOpen());
  };
  DosShell(f.station);
  EXPECT_EQ(f.shell.runs, 1);
  EXPECT_EQ(f.terminal.resumes, 1);
  EXPECT_TRUE(f.port.IsOpen());
  EXPECT_EQ(f.port.closeCount, 0);
}

TEST_F(DosShellTest, AfterwardsShowsTheStatusLineOfTheMode) {
  DosShell(f.station);
  EXPECT_TRUE(ShowsExactly(f.screen, {{23, "Com Mode>"}}));
  EXPECT_EQ(VideoOf(f.screen, 23), "rrrrrrrrr");
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.screen.CursorColumn(), 1);
  EXPECT_EQ(f.station.session.keyText, "");

  f.station.session.mailWaitMode = 1;
  f.station.session.keyText = "x";
  DosShell(f.station);
  EXPECT_TRUE(ShowsExactly(f.screen, {{25, kMailStatus}}));
  EXPECT_EQ(VideoOf(f.screen, 25), "");
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.station.session.keyText, "");
}

TEST_F(DosShellTest, AShellThatCannotStartIsReported) {
  struct Case {
    int error;
    float mailWaitMode;
    testing::ScreenRows screen;
  };
  const Case cases[] = {
      {5, 0, {{22, "Shell not started: error 5 Illegal function call"}, {23, "Com Mode>"}}},
      {7, 1, {{20, "Shell not started: error 7 Out of memory"}, {25, kMailStatus}}},
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.UseDefaults();
    g.shell.failWith = c.error;
    g.station.session.mailWaitMode = c.mailWaitMode;
    DosShell(g.station);
    EXPECT_TRUE(ShowsExactly(g.screen, c.screen)) << c.error;
    EXPECT_EQ(g.terminal.resumes, 1) << "the terminal is taken back";
  }
}

TEST_F(DosShellTest, TheLoopGoesOnAfterAShellThatCannotStart) {
  f.shell.failWith = kIllegalFunctionCall;
  f.keys.Press(ExtendedKey(kScanAltD));
  f.keys.Type("hi\r");
  bool quit = false;
  f.clock.afterSleep = [&] {
    if (quit || !f.keys.Empty()) return;
    quit = true;
    f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(f.shell.runs, 1);
  EXPECT_EQ(f.port.AllWritten(), "hi\r") << "the line typed after it was sent";
  EXPECT_EQ(f.port.openCount, 1) << "the port stayed open throughout";
}

}  // namespace
}  // namespace dorvale
