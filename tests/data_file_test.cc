#include "shell/data_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/station_fixture.h"
#include "support/station_run.h"

namespace dorvale {
namespace {

using testing::StationFixture;

// The 44 value lines of a data file that holds the defaults, with key 10 set.
std::vector<std::string> DefaultLines() {
  std::vector<std::string> lines = testing::DefaultDataLines("COM1:1200,N,8,1,CS60000,RB15360");
  lines.back() = "TEN";
  return lines;
}

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

class DataFileTest : public ::testing::Test {
 protected:
  // Loads the settings from a data file holding `text`.
  void Load(const std::string& text) {
    f.fs.SetFile("DORV6.DAT", text);
    LoadStationConfig(f.station);
  }
  const StationConfig& c() { return f.station.config; }
  StationFixture f;
};

TEST_F(DataFileTest, NoDataFileGivesTheDefaults) {
  LoadStationConfig(f.station);
  EXPECT_EQ(c().stationCall, "PK232");
  EXPECT_EQ(c().ownerCall, "N0CALL");
  EXPECT_EQ(c().portSpec, "COM1:1200,N,8,1,CS60000,RB15360");
  EXPECT_EQ(c().commandChar, std::string(1, '\x03'));
  EXPECT_EQ(c().initCommands.Get(3), "MY PK232");
  EXPECT_EQ(c().alertPrefixes.Upper(), 3) << "one element more than the count needs";
  EXPECT_EQ(c().alertPrefixes.Get(1), "Varnholt BBS ");
  EXPECT_EQ(c().pauseShort, 500);
  EXPECT_EQ(c().pauseMedium, 2500);
  EXPECT_EQ(c().pauseLong, 25000);
  EXPECT_EQ(c().idleLimit, 30000);
  EXPECT_EQ(f.keyboard.FunctionKeyText(3), "15 CHARACTERS");
  EXPECT_EQ(f.keyboard.FunctionKeyText(10), "");
  EXPECT_EQ(f.screen.RowText(15), "") << "nothing is shown without a data file";
  EXPECT_EQ(c().ownerCallFirst, "N");
  EXPECT_EQ(c().ownerCallLength, 6);
  EXPECT_EQ(f.station.session.fileSeq, 100);
}

TEST_F(DataFileTest, AFileOfTheDefaultsReadsLikeTheDefaultsButSetsKey10) {
  Load(Join(DefaultLines()));
  StationFixture d;
  d.UseDefaults();
  const StationConfig& e = d.station.config;
  EXPECT_EQ(c().stationCall, e.stationCall);
  EXPECT_EQ(c().portSpec, e.portSpec);
  EXPECT_EQ(c().xonChar, e.xonChar);
  EXPECT_EQ(c().xoffChar, e.xoffChar);
  EXPECT_EQ(c().initCount, 5);
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(c().initCommands.Get(i), e.initCommands.Get(i));
  EXPECT_EQ(c().alertPrefixes.Upper(), 2);
  EXPECT_EQ(c().alertPrefixes.Get(2), "Mail");
  EXPECT_EQ(c().callColumn, 18);
  EXPECT_EQ(c().greetingLines.Get(3), e.greetingLines.Get(3));
  EXPECT_EQ(c().receivedAtText, "MAIL RECEIVED AT ");
  EXPECT_EQ(c().idleLimit, 30000);
  EXPECT_EQ(c().statusPrefix, "***");
  EXPECT_EQ(f.keyboard.FunctionKeyText(10), "TEN");
  EXPECT_EQ(f.screen.RowText(15), std::string(24, ' ') + "Reading data file DORV6.DAT");
}

TEST_F(DataFileTest, LinuxLineEndsReadAsWell) {
  Load(Join(DefaultLines(), "\n"));
  EXPECT_EQ(c().ownerCall, "N0CALL");
  EXPECT_EQ(f.keyboard.FunctionKeyText(10), "TEN");
}

TEST_F(DataFileTest, EmptyFileLeavesTheStartStateAndStillDerives) {
  Load("");
  EXPECT_EQ(f.screen.RowText(15), std::string(24, ' ') + "Reading data file DORV6.DAT");
  EXPECT_EQ(c().stationCall, "");
  EXPECT_EQ(c().idleLimit, 0);
  EXPECT_FALSE(c().initCommands.Created());
  EXPECT_FALSE(c().alertPrefixes.Created());
  EXPECT_FALSE(c().greetingLines.Created());
  EXPECT_EQ(c().ownerCallFirst, "");
  EXPECT_EQ(c().ownerCallLength, 0);
  EXPECT_EQ(c().blankLine, std::string(80, ' '));
  EXPECT_EQ(f.keyboard.FunctionKeyText(1), "");
  EXPECT_FALSE(f.files.IsOpen(3)) << "the data file is closed";
}

TEST_F(DataFileTest, RemLinesAreSkippedOnlyWhenTheyBeginExactlyWithREM) {
  struct Case {
    const char* line;
    bool skipped;
  };
  for (Case cs : {Case{"REM", true}, Case{"REM anything", true}, Case{"REMARK", true}, Case{"rem x", false},
                  Case{" REM", false}, Case{"RE", false}, Case{"", false}}) {
    StationFixture g;
    g.fs.SetFile("DORV6.DAT", std::string(cs.line) + "\r\nCALL1\r\nOWNER\r\n");
    LoadStationConfig(g.station);
    if (cs.skipped) {
      EXPECT_EQ(g.station.config.stationCall, "CALL1") << cs.line;
      EXPECT_EQ(g.station.config.ownerCall, "OWNER") << cs.line;
    } else {
      EXPECT_EQ(g.station.config.stationCall, cs.line) << cs.line;
      EXPECT_EQ(g.station.config.ownerCall, "CALL1") << cs.line;
    }
  }
}

TEST_F(DataFileTest, CommentsMayStandBetweenListElements) {
  std::vector<std::string> lines = DefaultLines();
  lines.insert(lines.begin() + 15, "REM the next command sets the call");
  lines.insert(lines.begin(), "REM station data");
  Load(Join(lines));
  EXPECT_EQ(c().initCommands.Get(3), "MY PK232");
  EXPECT_EQ(f.keyboard.FunctionKeyText(10), "TEN");
}

TEST_F(DataFileTest, ListCountsRoundHalvesToEven) {
  struct Case {
    const char* count;
    int upper;
  };
  for (Case cs : {Case{"2.5", 2}, Case{"3.5", 4}, Case{"0", 0}}) {
    std::vector<std::string> all = DefaultLines();
    std::vector<std::string> lines(all.begin(), all.begin() + 12);
    lines.push_back(cs.count);
    for (int i = 1; i <= cs.upper; ++i) lines.push_back("CMD" + std::to_string(i));
    lines.push_back("1");
    lines.push_back("Mail");
    StationFixture g;
    g.fs.SetFile("DORV6.DAT", Join(lines));
    LoadStationConfig(g.station);
    EXPECT_EQ(g.station.config.initCommands.Upper(), cs.upper) << cs.count;
    EXPECT_EQ(g.station.config.initCommands.Get(cs.upper), cs.upper ? "CMD" + std::to_string(cs.upper) : "");
    EXPECT_EQ(g.station.config.alertPrefixes.Get(1), "Mail") << "the element lines were all taken";
  }
}

TEST_F(DataFileTest, CharacterCodeLines) {
  struct Case {
    const char* line;
    bool readOn;
    std::string expect;
  };
  for (Case cs : {Case{"3", true, std::string(1, '\x03')}, Case{"x", true, std::string(1, '\0')},
                  Case{"&H1B", true, "\x1b"}, Case{"2.5", true, std::string(1, '\x02')},
                  Case{"300", false, ""}, Case{"-1", false, ""}, Case{"70000", false, ""}}) {
    std::vector<std::string> lines = DefaultLines();
    lines[5] = cs.line;
    StationFixture g;
    g.fs.SetFile("DORV6.DAT", Join(lines));
    LoadStationConfig(g.station);
    EXPECT_EQ(g.station.config.commandChar, cs.expect) << cs.line;
    EXPECT_EQ(g.station.config.cmdRestart, "RESTART") << "fields before it stay read";
    EXPECT_EQ(g.station.config.cmdDisconnect, cs.readOn ? "D" : "") << cs.line;
    EXPECT_EQ(g.station.config.initCommands.Created(), cs.readOn) << cs.line;
  }
}

TEST_F(DataFileTest, TheThirdValueLineHasNoEffect) {
  std::vector<std::string> lines = DefaultLines();
  lines[2] = "/dev/never:300,N,8,1";
  lines[3] = "/dev/ttyUSB0:9600,N,8,1";
  Load(Join(lines));
  EXPECT_EQ(c().portSpec, "/dev/ttyUSB0:9600,N,8,1");
}

TEST_F(DataFileTest, AShortFileKeepsWhatItHolds) {
  std::vector<std::string> lines = DefaultLines();
  lines.resize(33);  // ends after the idle limit
  lines[27] = "2";   // speed factor
  Load(Join(lines));
  EXPECT_EQ(c().pauseShort, 200);
  EXPECT_EQ(c().idleLimit, 12000);
  EXPECT_EQ(c().statusPrefix, "");
  EXPECT_EQ(f.keyboard.FunctionKeyText(1), "");
}

TEST_F(DataFileTest, AListWhoseElementsRanOutKeepsItsFullCount) {
  std::vector<std::string> lines = DefaultLines();
  lines.resize(15);  // the count 5 and two of its five commands
  Load(Join(lines));
  EXPECT_EQ(c().initCount, 5);
  EXPECT_EQ(c().initCommands.Upper(), 5);
  EXPECT_EQ(c().initCommands.Get(2), "ECHO OFF");
  EXPECT_EQ(c().initCommands.Get(3), "");
}

TEST_F(DataFileTest, AnOverlongFileStartsASecondPassThatEndsAtTheInitCount) {
  std::vector<std::string> lines = DefaultLines();
  for (int i = 0; i < 1000; ++i) lines.push_back("free text " + std::to_string(i));
  std::vector<std::string> second = DefaultLines();
  second[0] = "SECOND";
  second[11] = "20";
  second[12] = "9";
  lines.insert(lines.end(), second.begin(), second.end());
  Load(Join(lines));
  EXPECT_EQ(c().stationCall, "SECOND");
  EXPECT_EQ(c().xoffChar, std::string(1, '\x14'));
  EXPECT_EQ(c().initCount, 5) << "the count stays within the list the first pass made";
  EXPECT_EQ(c().initCommands.Upper(), 5);
  EXPECT_EQ(f.keyboard.FunctionKeyText(10), "TEN");
}

}  // namespace
}  // namespace dorvale
