#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::StationFixture;

class MainMenuTest : public ::testing::Test {
 protected:
  // Starts the station and answers the menu with `typed`, which must end it.
  void Run(const std::string& typed) {
    f.keys.Type(typed);
    EXPECT_THROW(StartStation(f.station), ProgramExit);
  }
  std::string Row(int r) { return f.screen.RowText(r); }
  StationFixture f;
};

TEST_F(MainMenuTest, FirstMenuStandsUnderTheBanner) {
  Run("0\r");
  // The answer's line end and the exit's keyboard-line clearing scroll the
  // finished menu up three rows more.
  EXPECT_EQ(Row(3), std::string(27, ' ') + "N0CALL  DORVALE6");
  EXPECT_EQ(Row(5), std::string(30, ' ') + "PK232 MAILBOX");
  EXPECT_EQ(Row(8), std::string(12, ' ') + "----------------------  MENU  ----------------------");
  EXPECT_EQ(Row(10), std::string(13, ' ') + "1.      Initialize TNC         6. Type File to disk");
  EXPECT_EQ(Row(18), std::string(13, ' ') + "5.      Log File off           0. Exit");
  EXPECT_EQ(Row(21), "            CHOICE ? 0");
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.screen.CursorColumn(), 1);
}

TEST_F(MainMenuTest, TheStartIsLoggedAndTheCommandLinesPortStandsForItem4) {
  f.keys.Type("0\r");
  EXPECT_THROW(StartStation(f.station, "tcp:shack.local:4001:9600,N,8,1"), ProgramExit);
  EXPECT_EQ(f.station.config.portSpec, "tcp:shack.local:4001:9600,N,8,1");
  EXPECT_EQ(f.station.config.portSpecAlt, "tcp:shack.local:4001:9600,N,8,1")
      << "the TNC initialisation copies it";
  ASSERT_FALSE(f.log.events.empty());
  std::string started = f.log.events.front();
  EXPECT_EQ(started.rfind("dorvale 6.0 started in " + f.fs.CurrentDirectory() + " (pid ", 0), 0u) << started;
  EXPECT_NE(started.find("), port tcp:shack.local:4001:9600,N,8,1 (--port)"), std::string::npos) << started;
}

TEST_F(MainMenuTest, ALogThatCannotBeWrittenIsSaidAboveTheBannerAndTheMenuStands) {
  f.log.failing = true;
  bool seen = false;
  f.clock.whenStuck = [&] {
    if (seen || f.screen.RowText(24) != "            CHOICE ?") return false;
    seen = true;
    EXPECT_EQ(f.screen.RowText(1),
              "Event log dorvale.log not written (Disk full); the station goes on without it");
    EXPECT_EQ(f.screen.RowText(6), std::string(27, ' ') + "N0CALL  DORVALE6");
    EXPECT_EQ(f.screen.RowText(8), std::string(30, ' ') + "PK232 MAILBOX");
    f.keys.Type("0\r");
    return true;
  };
  EXPECT_THROW(StartStation(f.station), ProgramExit);
  EXPECT_TRUE(seen);
}

TEST_F(MainMenuTest, MenuRowsBeforeTheAnswer) {
  StationFixture& g = f;
  g.clock.whenStuck = [&] {
    if (g.screen.RowText(24) == "            CHOICE ?") {
      EXPECT_EQ(g.screen.RowText(6), std::string(27, ' ') + "N0CALL  DORVALE6");
      EXPECT_EQ(g.screen.RowText(8), std::string(30, ' ') + "PK232 MAILBOX");
      EXPECT_EQ(g.screen.RowText(11),
                std::string(12, ' ') + "----------------------  MENU  ----------------------");
      for (int r : {13, 15, 17, 19, 21})
        EXPECT_EQ(g.screen.RowText(r).substr(0, 15),
                  std::string(13, ' ') + std::to_string((r - 11) / 2) + ".");
      EXPECT_EQ(g.screen.CursorColumn(), 22);
      g.keys.Type("0\r");
      return true;
    }
    return false;
  };
  Run("");
}

TEST_F(MainMenuTest, AnswersThatEndTheProgram) {
  for (const char* answer : {"0", "0.0", "word", " 0 "}) {
    StationFixture g;
    g.keys.Type(std::string(answer) + "\r");
    EXPECT_THROW(StartStation(g.station), ProgramExit) << answer;
    EXPECT_EQ(g.port.openCount, 0);
  }
}

TEST_F(MainMenuTest, AnswersWithoutAnEntryRunNothingAndRedrawTheMenu) {
  for (const char* answer : {"0.4", "9.5", "10", "255", "-1", "256", "1e9", "-32769"}) {
    StationFixture g;
    g.keys.Type(std::string(answer) + "\r0\r");
    EXPECT_THROW(StartStation(g.station), ProgramExit) << answer;
    EXPECT_EQ(g.port.openCount, 0) << answer;
    EXPECT_EQ(g.screen.RowText(3), "") << answer << ": the banner is gone after a redraw";
    EXPECT_EQ(g.screen.RowText(5), std::string(30, ' ') + "PK232 MAILBOX") << answer;
  }
}

TEST_F(MainMenuTest, AnswersRoundToTheirEntry) {
  struct Case {
    const char* answer;
    const char* seen;  // a text the entry leaves on the way
  };
  for (Case c :
       {Case{"1", "ATTEMPTING TO INITIALIZE TNC"}, Case{"1.4", "ATTEMPTING TO INITIALIZE TNC"},
        Case{"2.5", "Mail Mode>  Waiting for Mail for   N0CALL"},
        Case{"   3", "Help Menu for control commands"}, Case{"3 please", "Help Menu for control commands"}}) {
    StationFixture g;
    bool seen = false;
    g.clock.afterSleep = [&] {
      if (seen || !g.port.IsOpen()) return;
      for (int r = 1; r <= 25; ++r) seen |= g.screen.RowText(r).find(c.seen) != std::string::npos;
      g.keys.Press(ExtendedKey(kScanAltQ));
      g.keys.Type("0\r");
    };
    g.keys.Type(std::string(c.answer) + "\r");
    EXPECT_THROW(StartStation(g.station), ProgramExit) << c.answer;
    EXPECT_TRUE(seen) << c.answer;
    EXPECT_EQ(g.port.openCount, 1) << c.answer;
    EXPECT_FALSE(g.port.IsOpen());
  }
}

TEST_F(MainMenuTest, EnterAloneScrollsTheMenuAndAsksAgainOnRow24) {
  Run("\r\r\r0\r");
  EXPECT_EQ(Row(2), std::string(30, ' ') + "PK232 MAILBOX") << "three empty answers, three rows more";
  EXPECT_EQ(Row(18), "            CHOICE ?");
  EXPECT_EQ(Row(20), "            CHOICE ?");
  EXPECT_EQ(Row(21), "            CHOICE ? 0");
}

TEST_F(MainMenuTest, AfterAnEntryTheMenuIsRedrawnWithoutBannerAndInitTriesIsReset) {
  Run("1\r\x1b\r0\r");  // a key to read the port message, if any
  EXPECT_EQ(f.station.session.initTries, 0);
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(4), std::string(30, ' ') + "PK232 MAILBOX");
}

TEST_F(MainMenuTest, EmptyDataFileGivesATitleWithoutCall) {
  f.fs.SetFile("DORV6.DAT", "");
  Run("0\r");
  EXPECT_EQ(Row(5), std::string(30, ' ') + " MAILBOX");
}

TEST_F(MainMenuTest, ExitClosesEveryChannel) {
  f.fs.SetFile("note.txt", "x");
  f.files.Open("note.txt", 2, FileMode::kInput);
  Run("0\r");
  EXPECT_FALSE(f.files.IsOpen(2));
  EXPECT_FALSE(f.port.IsOpen());
}

}  // namespace
}  // namespace dorvale
