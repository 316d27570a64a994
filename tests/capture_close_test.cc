#include "files/capture_close.h"

#include <gtest/gtest.h>

#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::StationFixture;

class CaptureCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    SessionState& st = f.station.session;
    st.mailWaitMode = st.mailSessionOpen = st.localOpen = st.logActive = 1;
    st.idleCount = 99;
    st.keyText = "k";
    f.fs.SetFile("open.100", "");
    f.files.Open("open.100", kCaptureChannel, FileMode::kAppend);
  }
  void ExpectRested() {
    const SessionState& st = f.station.session;
    EXPECT_FALSE(f.files.IsOpen(kCaptureChannel));
    EXPECT_EQ(st.captureName, "");
    EXPECT_EQ(st.keyText, "");
    EXPECT_EQ(st.mailWaitMode, 0);
    EXPECT_EQ(st.mailSessionOpen, 0);
    EXPECT_EQ(st.localOpen, 0);
    EXPECT_EQ(st.logActive, 0);
    EXPECT_EQ(st.idleCount, 0);
  }
  StationFixture f;
};

TEST_F(CaptureCloseTest, WithoutACaptureNameNothingIsShownButAllIsReset) {
  f.screen.SetCursor(10, 1);
  f.screen.PrintText("kept");
  CloseCaptureFile(f.station);
  ExpectRested();
  EXPECT_EQ(f.screen.RowText(10), "kept");
  EXPECT_EQ(f.screen.CursorRow(), 11);
}

TEST_F(CaptureCloseTest, AnOperatorsCaptureGetsAClosingNotice) {
  f.station.session.captureName = "averylongname";
  f.station.session.fileExt = "101";
  bool shown = false;
  CloseCaptureFile(f.station);
  ExpectRested();
  // The notice was written at (24, 28) and has since moved up two rows.
  for (int r = 20; r <= 24; ++r)
    if (f.screen.RowText(r) == std::string(27, ' ') + "averylongn.101 closed") {
      shown = true;
      EXPECT_EQ(f.screen.At(r, 28).bg, 7) << "in reverse video";
      EXPECT_EQ(f.screen.At(r, 27).bg, 0);
    }
  EXPECT_TRUE(shown);
}

TEST_F(CaptureCloseTest, MonitoringScreenListsThePrefixes) {
  f.station.config.alertPrefixes.Set(2, "Mail has mail");
  ShowMonitoringScreen(f.station);
  EXPECT_EQ(f.screen.RowText(25), "Mail Mode>  Waiting for Mail for   N0CALL   hit Alt Q to return to menu");
  EXPECT_EQ(f.screen.RowText(18), "");
  EXPECT_EQ(f.screen.RowText(19), "Monitoring:");
  EXPECT_EQ(f.screen.RowText(20), "");
  EXPECT_EQ(f.screen.RowText(21), "Varnholt BBS");
  EXPECT_EQ(f.screen.RowText(22), "Mail has mail");
  EXPECT_EQ(f.screen.RowText(23), "");
  EXPECT_EQ(f.screen.RowText(24), "");
}

TEST_F(CaptureCloseTest, MonitoringScreenWithNoPrefixes) {
  f.station.config.alertCount = 0;
  ShowMonitoringScreen(f.station);
  EXPECT_EQ(f.screen.RowText(21), "Monitoring:");
  EXPECT_EQ(f.screen.RowText(22), "");
  EXPECT_EQ(f.screen.RowText(23), "");
}

}  // namespace
}  // namespace dorvale
