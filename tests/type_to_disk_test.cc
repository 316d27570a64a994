#include "files/type_to_disk.h"

#include <gtest/gtest.h>

#include "files/capture_close.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::ShowsExactly;
using testing::StationFixture;
using testing::VideoOf;

class TypeToDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.fs.SetCurrentDirectory("/station");
    f.screen.SetCursor(Screen::kBottomLine, 1);  // where the menu leaves it
  }
  // Types `keys` (one key per character) and runs Type to disk.
  void Type(const std::string& keys) {
    f.keys.Type(keys);
    TypeToDisk(f.station);
    EXPECT_TRUE(f.keys.Empty()) << "every key was read";
    EXPECT_FALSE(f.files.IsOpen(kCaptureChannel));
  }
  std::string File(const std::string& path) { return f.fs.HasFile(path) ? f.fs.Contents(path) : "<missing>"; }
  StationFixture f;
};

TEST_F(TypeToDiskTest, StoresTheTypedLinesUpToTheEndingOne) {
  Type("NOTE.TXT\rhello there\r/ex\r");
  EXPECT_EQ(File("/station/NOTE.TXT"), "hello there\r\n/ex\r\n");
  EXPECT_TRUE(ShowsExactly(f.screen, {
                                         {12, "ENTER name of file to TYPE to disk"},
                                         {16, "? NOTE.TXT"},
                                         {18, "NOTE.TXT OPEN, end with  /EX  on a line by itself"},
                                         {20, "hello there"},
                                         {21, "/ex"},
                                     }));
  EXPECT_EQ(f.screen.CursorRow(), 24);
  EXPECT_EQ(f.screen.CursorColumn(), 1);
}

TEST_F(TypeToDiskTest, OnlyEXInCapitalsOrSmallLettersEndsTheTyping) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"/EX\r", "/EX\r\n"},
      {"/EXIT now\r", "/EXIT now\r\n"},
      {"/Ex\r/eX\r /EX\r/ex\r", "/Ex\r\n/eX\r\n /EX\r\n/ex\r\n"},
      {"\r/EX\r", "\r\n/EX\r\n"},
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.keys.Type(std::string("T.TXT\r") + c.typed);
    TypeToDisk(g.station);
    EXPECT_TRUE(g.keys.Empty()) << c.typed;
    EXPECT_EQ(g.fs.Contents("/T.TXT"), c.stored) << c.typed;
  }
}

TEST_F(TypeToDiskTest, BackspaceTakesBackTheLastKeyOnly) {
  struct Case {
    std::vector<std::string> keys;
    const char* stored;
  };
  const Case cases[] = {
      {{"\b", "\b", "a", "b", "c", "\b", "\r"}, "ab\r\n"},
      {{"a", "\b", "\b", "\b", "z", "\r"}, "z\r\n"},
      // Extended keys type nothing; a function key types its text.
      {{ExtendedKey(kScanUp), "x", ExtendedKey(kScanF10), ExtendedKey(kScanF1), "\b", "\r"}, "xENTE\r\n"},
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.UseDefaults();
    g.keys.Type("T.TXT\r");
    for (const std::string& k : c.keys) g.keys.Press(k);
    g.keys.Type("/EX\r");
    TypeToDisk(g.station);
    EXPECT_EQ(g.fs.Contents("/T.TXT"), std::string(c.stored) + "/EX\r\n") << c.stored;
  }
}

TEST_F(TypeToDiskTest, BackspaceErasesTheEchoLeftOfTheCursor) {
  f.keys.Type("T.TXT\rabc\b");
  f.clock.whenStuck = [&] {
    EXPECT_EQ(f.screen.RowText(24), "ab");
    EXPECT_EQ(f.screen.CursorColumn(), 3);
    f.keys.Type("\r/EX\r");
    return true;
  };
  TypeToDisk(f.station);
  EXPECT_EQ(File("/station/T.TXT"), "ab\r\n/EX\r\n");
}

TEST_F(TypeToDiskTest, AnEmptyNameReturnsAtOnce) {
  std::vector<std::string> before = f.fs.Paths();
  Type("\r");
  EXPECT_EQ(f.fs.Paths(), before);
  EXPECT_TRUE(ShowsExactly(f.screen, {{17, "ENTER name of file to TYPE to disk"}, {21, "?"}}));
}

TEST_F(TypeToDiskTest, AnExistingNameIsRefusedAndLeftAlone) {
  f.fs.SetFile("/station/OLD.TXT", "keep me");
  f.keys.Type("OLD.TXT\r");
  f.clock.whenStuck = [&] {
    // The name question has come again right under the notice.
    EXPECT_EQ(f.screen.RowText(15), std::string(29, ' ') + "OLD.TXT Exists, enter NEW Name");
    EXPECT_EQ(VideoOf(f.screen, 15), std::string(29, '.') + std::string(30, 'r'));
    EXPECT_EQ(f.screen.RowText(20), "ENTER name of file to TYPE to disk");
    EXPECT_EQ(f.screen.RowText(24), "?");
    f.keys.Type("\r");
    return true;
  };
  TypeToDisk(f.station);
  EXPECT_EQ(File("/station/OLD.TXT"), "keep me");
}

TEST_F(TypeToDiskTest, NamesMayCarryTheDriveAndDirectories) {
  f.fs.AddDirectory("/station/out");
  f.fs.AddDirectory("/tmp");
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"C:\\tmp\\A.TXT", "/tmp/A.TXT"},     {"c:out/B.TXT", "/station/out/B.TXT"},
      {"out\\C.TXT", "/station/out/C.TXT"}, {"/tmp/d.txt", "/tmp/d.txt"},
      {"..\\station\\E", "/station/E"},
  };
  for (const Case& c : cases) {
    f.keys.Type(std::string(c.name) + "\rline\r/EX\r");
    TypeToDisk(f.station);
    EXPECT_EQ(File(c.path), "line\r\n/EX\r\n") << c.name;
  }
}

TEST_F(TypeToDiskTest, OtherFailuresShowTheirNumberAndAskAgain) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"D:NOTE.TXT", " 71           64000"},
      {"nodir\\NOTE.TXT", " 76           64000"},
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.screen.SetCursor(Screen::kBottomLine, 1);
    g.keys.Type(std::string(c.name) + "\r");
    g.clock.whenStuck = [&] {
      EXPECT_EQ(g.screen.RowText(15), std::string(29, ' ') + c.shown) << c.name;
      EXPECT_EQ(VideoOf(g.screen, 15), "") << "in normal video";
      g.keys.Type("\r");
      return true;
    };
    TypeToDisk(g.station);
  }
}

TEST_F(TypeToDiskTest, AFullDiskKeepsTheLinesWrittenBefore) {
  f.fs.DiskFullAfter(std::string("one\r\ntwo\r\n").size());
  f.keys.Type("FULL.TXT\rone\rtwo\rthree\r");
  f.clock.whenStuck = [&] {
    EXPECT_EQ(f.screen.RowText(15), std::string(29, ' ') + " 61           64000");
    EXPECT_FALSE(f.files.IsOpen(kCaptureChannel)) << "the file is closed before the question";
    f.keys.Type("\r");
    return true;
  };
  TypeToDisk(f.station);
  EXPECT_EQ(File("/station/FULL.TXT"), "one\r\ntwo\r\n");
}

TEST_F(TypeToDiskTest, ErrorFiveDropsOnlyTheLine) {
  // A create that fails with error 5 leaves the typing going with no file;
  // the first line stored then fails (52) and the name is asked again.
  f.fs.FailCreateWith(kIllegalFunctionCall);
  f.keys.Type("X.TXT\rlost\r");
  int asked = 0;
  f.clock.whenStuck = [&] {
    ++asked;
    EXPECT_EQ(f.screen.RowText(15), std::string(29, ' ') + " 52           64000");
    f.keys.Type("\r");
    return true;
  };
  TypeToDisk(f.station);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(f.fs.HasFile("/station/X.TXT"));
}

TEST_F(TypeToDiskTest, AnOpenCaptureIsClosedFirst) {
  f.fs.SetFile("/station/LOG.100", "");
  f.files.Open("LOG.100", kCaptureChannel, FileMode::kAppend);
  f.station.session.captureName = "LOG";
  f.station.session.fileExt = "100";
  f.station.session.logActive = 1;
  Type("T.TXT\r/EX\r");
  EXPECT_EQ(File("/station/T.TXT"), "/EX\r\n");
  EXPECT_EQ(f.station.session.captureName, "");
  EXPECT_EQ(f.station.session.logActive, 0);
}

}  // namespace
}  // namespace dorvale
