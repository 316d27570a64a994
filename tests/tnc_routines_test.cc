/*
 * Runs the TNC start-up and mode routines against a fake station and checks what reaches the
 * serial port and when. The port records each write with the fake clock's time, so the expected
 * lists fix both the order and the pauses. InitializeTnc opens and closes the port itself, while
 * the tests of the mode routines open it first. Hooks on the clock look at the screen or type a
 * key in the middle of a run.
 */
#include "link/tnc_routines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "files/capture_close.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using testing::StationFixture;

class TncRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override { f.UseDefaults(); }
  // Returns each write with its time in milliseconds since `from`.
  std::vector<std::pair<long, std::string>> Writes(MonoTime from = MonoTime{0}) {
    std::vector<std::pair<long, std::string>> out;
    for (const auto& w : f.port.written)
      out.emplace_back(std::chrono::duration_cast<milliseconds>(w.at - from).count(), w.bytes);
    return out;
  }
  StationFixture f;
};

TEST_F(TncRoutinesTest, InitializeTncSendsTheListByteForByteAndPauseForPause) {
  InitializeTnc(f.station);
  // List entry 1 accounts for the three asterisks, 250 ms apart, and 500 ms pass before ECHO OFF.
  // Later entries follow at 250 ms, but RESTART leaves at 1750 together with PARITY 0, since no
  // pause follows the last entry.
  std::vector<std::pair<long, std::string>> expected = {{0, "*"},
                                                        {250, "*"},
                                                        {500, "*"},
                                                        {1000, "ECHO OFF\r"},
                                                        {1250, "MY PK232\r"},
                                                        {1500, "AWLEN 8\r"},
                                                        {1750, "PARITY 0\r"},
                                                        {1750, "RESTART\r"}};
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(f.port.openRequests, (std::vector<std::string>{"COM1:1200,N,8,1,CS60000,RB15360"}));
  EXPECT_FALSE(f.port.IsOpen()) << "the port is left closed";
  EXPECT_EQ(f.station.session.initTries, 4);
  EXPECT_EQ(f.screen.RowText(1), "") << "the screen is cleared on return";
}

TEST_F(TncRoutinesTest, InitializeTncShowsWhatItDoes) {
  bool shown = false;
  // The message is wiped before the routine returns, so each pause looks for it; |= keeps an early
  // sighting if a later pause finds it gone.
  f.clock.afterSleep = [&] {
    shown |= f.screen.RowText(1) == std::string(24, ' ') + "ATTEMPTING TO INITIALIZE TNC";
  };
  InitializeTnc(f.station);
  EXPECT_TRUE(shown);
}

TEST_F(TncRoutinesTest, InitializeTncWithAShortListSendsWhatItHolds) {
  struct Case {
    double count;
    std::string expected;
  };
  // RESTART is not a list entry, as a count of 0 still sends it. Fractional counts round to
  // nearest, ties to even: 2.5 becomes 2 and stops after ECHO OFF, while 3.5 becomes 4 and takes
  // in AWLEN 8.
  for (Case c :
       {Case{1, "***RESTART\r"}, Case{0, "RESTART\r"}, Case{2, "***ECHO OFF\rRESTART\r"},
        Case{2.5, "***ECHO OFF\rRESTART\r"}, Case{3.5, "***ECHO OFF\rMY PK232\rAWLEN 8\rRESTART\r"}}) {
    StationFixture g;
    g.UseDefaults();
    std::vector<std::string> all;
    for (int i = 0; i <= 5; ++i) all.push_back(g.station.config.initCommands.Get(i));
    g.station.config.initCommands = TextList();
    int upper = static_cast<int>(std::nearbyint(c.count));
    g.station.config.initCommands.Create(upper);
    for (int i = 1; i <= upper; ++i) g.station.config.initCommands.Set(i, all[i]);
    g.station.config.initCount = c.count;
    InitializeTnc(g.station);
    EXPECT_EQ(g.port.AllWritten(), c.expected) << c.count;
  }
}

TEST_F(TncRoutinesTest, APortThatCannotBeOpenedIsReportedAndTheMenuGoesOn) {
  f.port.failOpenWith = 68;
  bool shown = false;
  f.clock.whenStuck = [&] {
    std::string row = f.screen.RowText(25);
    shown = row.find("Serial port: Device unavailable") != std::string::npos && f.screen.At(25, 1).bg == 7;
    f.keys.Type(" ");
    return true;
  };
  EXPECT_NO_THROW(InitializeTnc(f.station));
  EXPECT_TRUE(shown) << "a clear message in reverse video on the keyboard line";
  EXPECT_EQ(f.port.AllWritten(), "");
  EXPECT_FALSE(f.port.IsOpen());
}

TEST_F(TncRoutinesTest, InitializeTncEndsAnOpenCaptureAsAltKDoes) {
  SessionState& st = f.station.session;
  f.files.Open("NIGHT.100", kCaptureChannel, FileMode::kOutput);
  st.captureName = "night";
  st.fileExt = "100";
  st.mailSessionOpen = st.logActive = 1;
  // The close function is passed in and runs last: its notice outlives the clearing of the screen,
  // and the port still holds just the 8 start-up writes.
  InitializeTnc(f.station, CloseCaptureFile);
  EXPECT_FALSE(f.files.IsOpen(kCaptureChannel));
  EXPECT_EQ(st.mailSessionOpen, 0);
  EXPECT_EQ(st.logActive, 0);
  EXPECT_EQ(st.captureName, "");
  int shown = 0;
  for (int r = 1; r <= Screen::kRows; ++r)
    if (f.screen.RowText(r) == std::string(27, ' ') + "night.100 closed") shown = r;
  EXPECT_NE(shown, 0) << "its notice stands on the cleared screen";
  EXPECT_EQ(f.port.written.size(), 8u) << "after the initialisation";
}

TEST_F(TncRoutinesTest, KeysTypedBeforeAPortFailureDoNotAnswerItsMessage) {
  f.port.failOpenWith = 24;
  f.keys.Type("typed ahead");
  f.keys.Press(ExtendedKey(kScanAltQ));
  bool waited = false;
  // If the keys typed ahead could answer the message, there would be no wait, this hook would not
  // run and waited would stay false.
  f.clock.whenStuck = [&] {
    waited = f.screen.RowText(25).find("Serial port: Device timeout") != std::string::npos;
    f.keys.Type(" ");
    return true;
  };
  InitializeTnc(f.station);
  EXPECT_TRUE(waited) << "the message waits for a key typed after it";
  EXPECT_TRUE(f.keys.Empty());
}

TEST_F(TncRoutinesTest, LeaveTransparentModeIsQuietThenThreeCommandCharactersThenQuiet) {
  f.port.Open(f.station.config.portSpec);
  MonoTime start = f.clock.Now();
  LeaveTransparentMode(f.station);
  // After 6000 ms of quiet, each of the three characters is followed by 50 ms, then 3000 ms of
  // quiet: 6000 + 3 * 50 + 3000 = 9150.
  std::vector<std::pair<long, std::string>> expected = {{6000, "\x03"}, {6050, "\x03"}, {6100, "\x03"}};
  EXPECT_EQ(Writes(start), expected);
  EXPECT_EQ(f.clock.Now() - start, milliseconds(9150));

  StationFixture g;
  g.UseDefaults();
  // This removes the three 50 ms gaps and nothing else, leaving 6000 + 3000 = 9000.
  g.station.config.pauseShort = 0;
  g.port.Open(g.station.config.portSpec);
  LeaveTransparentMode(g.station);
  for (const auto& w : g.port.written) EXPECT_EQ(w.at, milliseconds(6000)) << "one right after the other";
  EXPECT_EQ(g.clock.Now(), milliseconds(9000)) << "the quiet times stay";
}

TEST_F(TncRoutinesTest, ModeCommandsEndWithOneCarriageReturnAndPause) {
  f.port.Open(f.station.config.portSpec);
  EnterCommandMode(f.station);
  SendDisconnect(f.station);
  SendConverse(f.station);
  // Each command goes out in one write with its carriage return. Entering command mode adds no
  // pause, so D also leaves at 0; D and CONV are each followed by 50 ms, hence the 100 below.
  std::vector<std::pair<long, std::string>> expected = {{0, "\x03\r"}, {0, "D\r"}, {50, "CONV\r"}};
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(f.clock.Now(), milliseconds(100));
}

}  // namespace
}  // namespace dorvale
