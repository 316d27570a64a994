#include "session/dispatcher.h"

#include <gtest/gtest.h>

#include "support/mailbox_fixture.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::StationFixture;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { f.UseDefaults(); }
  // Dispatches `line` as a received line.
  void Dispatch(const std::string& line) {
    f.station.session.rxLine = line;
    dispatcher.DispatchReceivedLine(f.station);
  }
  StationFixture f;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, PlainDisplayShowsTheLineAndResetsTheIdleCount) {
  f.screen.SetCursor(5, 1);
  f.station.session.idleCount = 77;
  Dispatch("hello\r\n");
  EXPECT_EQ(f.screen.RowText(5), "hello");
  EXPECT_EQ(f.screen.CursorRow(), 6) << "the CR ends the screen line, the LF is left out";
  EXPECT_EQ(f.station.session.idleCount, 0);
  EXPECT_EQ(f.station.session.rxLine, "");
}

TEST_F(DispatcherTest, PlainDisplayOfEmptyAndDoubledLineEnds) {
  for (const char* line : {"\r\r\n", "", "\n"}) {
    StationFixture g;
    Dispatcher d;
    g.screen.SetCursor(5, 3);
    g.station.session.idleCount = 9;
    g.station.session.rxLine = line;
    d.DispatchReceivedLine(g.station);
    EXPECT_EQ(g.screen.CursorRow(), 5) << "prints nothing";
    EXPECT_EQ(g.screen.CursorColumn(), 3);
    EXPECT_EQ(g.station.session.idleCount, 0);
  }
}

TEST_F(DispatcherTest, PromptIsShownWithTheCursorAfterIt) {
  f.screen.SetCursor(7, 1);
  Dispatch("cmd:");
  EXPECT_EQ(f.screen.RowText(7), "cmd:");
  EXPECT_EQ(f.screen.CursorColumn(), 5);
}

TEST_F(DispatcherTest, AlertScanWithTheDefaultPrefixes) {
  struct Case {
    const char* line;
    int prefix;
  };
  for (Case c : {Case{"Mail for N0CALL\r\n", 2}, Case{"Varnholt BBS N0CALL\r\n", 1},
                 Case{"Varnholt BBS: N0CALL\r\n", 0}, Case{"Mail for n0call\r\n", 0},
                 Case{"Mail for XN0CALLX\r\n", 2}, Case{"Mail for N0CALL", 2}, Case{"Mail for N0CAL", 0},
                 Case{"mail for N0CALL\r\n", 0}, Case{"N0CALL Mail\r\n", 0}, Case{"", 0}}) {
    f.station.session.rxLine = c.line;
    EXPECT_EQ(AlertScan(f.station), c.prefix) << c.line;
  }
}

TEST_F(DispatcherTest, OnlyTheFirstMatchingPrefixIsTried) {
  f.station.config.alertPrefixes.Set(1, "Mail");
  f.station.config.alertPrefixes.Set(2, "Mail for");
  f.station.session.rxLine = "Mail for somebody else\r\n";
  EXPECT_EQ(AlertScan(f.station), 0);
  f.station.session.rxLine = "Mail for N0CALL\r\n";
  EXPECT_EQ(AlertScan(f.station), 1);
}

TEST_F(DispatcherTest, AnEmptyPrefixMatchesEveryLine) {
  f.station.config.alertPrefixes.Set(1, "");
  f.station.session.rxLine = "anything N0CALL\r\n";
  EXPECT_EQ(AlertScan(f.station), 1);
}

TEST_F(DispatcherTest, ABeaconForTheOwnerRaisesOneAlertAndWritesItsRecord) {
  f.station.session.mailWaitMode = 1;
  f.screen.SetCursor(10, 1);
  Dispatch("Mail for N0CALL\r\n");
  EXPECT_EQ(f.screen.RowText(11), "!!!!! Mail is waiting on Mail");
  EXPECT_EQ(f.screen.RowText(12), "Mail for N0CALL");
  EXPECT_EQ(f.fs.Contents("Mail"), "Mail for N0CALL\r\n" + std::string(14, ' ') + "12-20-2026" +
                                       std::string(4, ' ') + "09:05:07\r\n");
  EXPECT_EQ(f.station.config.alertPrefixes.Get(2), "Mail has mail");
  EXPECT_FALSE(f.files.IsOpen(2));

  int row = f.screen.CursorRow();
  f.fs.SetFile("Mail", "kept");
  Dispatch("Mail for N0CALL\r\n");
  EXPECT_EQ(f.screen.CursorRow(), row) << "a second beacon shows nothing";
  EXPECT_EQ(f.fs.Contents("Mail"), "kept");
}

TEST_F(DispatcherTest, TheChangedPrefixNamesTheAlertFile) {
  f.station.session.mailWaitMode = 1;
  Dispatch("Varnholt BBS N0CALL has 3 msgs\r\n");
  EXPECT_TRUE(f.fs.Exists("Varnholt_BBS_"));
  EXPECT_EQ(f.station.config.alertPrefixes.Get(1), "Varnholt_BBS_ has mail");
  f.station.config.alertPrefixes.Set(2, "Beacon{x}~");
  Dispatch("Beacon{x}~ N0CALL\r\n");
  EXPECT_TRUE(f.fs.Exists("Beacon_x__"));
}

TEST_F(DispatcherTest, AnAlertFileThatCannotBeWrittenStillRaisesTheAlert) {
  f.station.session.mailWaitMode = 1;
  f.fs.FailCreateWith(61);
  f.screen.SetCursor(3, 1);
  Dispatch("Mail for N0CALL\r\n");
  bool shown = false, told = false;
  for (int r = 1; r <= 25; ++r) {
    shown |= f.screen.RowText(r) == "!!!!! Mail is waiting on Mail";
    told |= f.screen.RowText(r).find("Alert file Mail not written: Disk full") != std::string::npos;
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(told);
  EXPECT_EQ(f.station.config.alertPrefixes.Get(2), "Mail has mail");
  EXPECT_FALSE(f.files.IsOpen(2));
}

TEST_F(DispatcherTest, AnAlertFileLeftEmptyByAFullDiskIsRemovedAndAPartOneKept) {
  struct Case {
    std::uint64_t room;
    std::string left;
  };
  for (const Case& c : {Case{0, "<missing>"}, Case{6, "Mail f"}}) {
    testing::MailboxFixture g;
    g.fs.SetFile("Mail", "an alert of an earlier run");
    g.fs.DiskFullAfter(c.room);
    g.Line("Mail for N0CALL\r\n");
    EXPECT_EQ(g.fs.HasFile("Mail") ? g.fs.Contents("Mail") : "<missing>", c.left)
        << c.room << " bytes of room";
    EXPECT_TRUE(g.OnScreen("Alert file Mail not written: Disk full"));
    EXPECT_FALSE(g.files.IsOpen(2));
    EXPECT_EQ(g.station.config.alertPrefixes.Get(2), "Mail has mail");
  }
}

TEST_F(DispatcherTest, APrefixTooLongForAFileNameIsCutToFit) {
  f.station.session.mailWaitMode = 1;
  std::string longPrefix(300, 'P');
  f.station.config.alertPrefixes.Set(1, longPrefix);
  Dispatch(longPrefix + " N0CALL\r\n");
  EXPECT_TRUE(f.fs.Exists(std::string(255, 'P')));
  EXPECT_EQ(f.station.config.alertPrefixes.Get(1), std::string(255, 'P') + " has mail");
}

TEST_F(DispatcherTest, MonitoringShowsNothingButAlerts) {
  f.station.session.mailWaitMode = 1;
  f.screen.SetCursor(5, 1);
  for (const char* line : {"just traffic\r\n", "*** DISCONNECTED\r\n", "cmd:", "/O LOG"}) Dispatch(line);
  EXPECT_EQ(f.screen.CursorRow(), 5);
  EXPECT_EQ(f.screen.RowText(5), "");
}

}  // namespace
}  // namespace dorvale
