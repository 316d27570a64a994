#include "link/receive_path.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/station_fixture.h"

namespace dorvale {
namespace {

using testing::StationFixture;

// Keeps every line handed on, as the dispatcher would receive it.
class Recorder : public LineReceiver {
 public:
  void DispatchReceivedLine(Station& s) override {
    lines.push_back(s.session.rxLine);
    s.session.rxLine.clear();
  }
  std::vector<std::string> lines;
};

class ReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.UseDefaults();
    f.port.Open("COM1:1200,N,8,1");
  }
  StationFixture f;
  Recorder out;
};

TEST_F(ReceivePathTest, LinesAreCutAfterTheirLineFeed) {
  f.port.Arrive("abc\r\nde");
  ReceivePoll(f.station, out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"abc\r\n"}));
  EXPECT_EQ(f.station.session.rxLine, "de");
}

TEST_F(ReceivePathTest, ACarriageReturnAloneEndsNothing) {
  f.port.Arrive("cmd:\rmore");
  ReceivePoll(f.station, out);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(f.station.session.rxLine, "cmd:\rmore");
}

TEST_F(ReceivePathTest, ALineIsHandedOnAtIts128thCharacter) {
  f.port.Arrive(std::string(200, 'x'));
  ReceivePoll(f.station, out);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].size(), 128u);
  EXPECT_EQ(f.station.session.rxLine.size(), 72u);
}

TEST_F(ReceivePathTest, ALineWhose128thCharacterIsTheLineFeedIsHandedOnOnce) {
  f.port.Arrive(std::string(127, 'y') + "\n");
  ReceivePoll(f.station, out);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].size(), 128u);
  EXPECT_EQ(f.station.session.rxLine, "");
}

TEST_F(ReceivePathTest, AKeyWhileCharactersWaitHandsOnTheUnfinishedLine) {
  f.port.Arrive("par");
  ReceivePoll(f.station, out);
  f.port.Arrive("tial\r\nrest\r\n");
  f.keys.Type("k");
  ReceivePoll(f.station, out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"par"}));
  EXPECT_EQ(f.station.session.keyPending, "k");
  EXPECT_EQ(f.port.Waiting(), 12u) << "the rest waits for the next call";
  f.station.session.keyPending.clear();
  ReceivePoll(f.station, out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"par", "tial\r\n", "rest\r\n"}));
}

TEST_F(ReceivePathTest, AKeyWithNothingWaitingIsLeftAlone) {
  f.keys.Type("k");
  ReceivePoll(f.station, out);
  EXPECT_EQ(f.station.session.keyPending, "");
  EXPECT_EQ(f.keyboard.ReadKey(), "k");
  EXPECT_TRUE(out.lines.empty());
}

TEST_F(ReceivePathTest, TextArrivingWhileTypingIsShownOnTheBottomLineOnly) {
  f.station.session.editColumn = 3;
  f.port.Arrive(std::string(130, 'z'));
  for (int i = 0; i < 128; ++i) EditorReceivePoll(f.station);
  EXPECT_EQ(f.screen.RowText(23), std::string(80, 'z')) << "shown at the 128th character";
  EXPECT_EQ(f.screen.RowText(24), std::string(48, 'z'));
  EXPECT_EQ(f.screen.RowText(25), "");
  EXPECT_EQ(f.screen.CursorRow(), 25);
  EXPECT_EQ(f.screen.CursorColumn(), 4);
  EXPECT_EQ(f.station.session.editorRxText, "");
  EditorReceivePoll(f.station);
  EditorReceivePoll(f.station);
  EXPECT_EQ(f.station.session.editorRxText, "zz") << "the other two wait for the next line";
  EXPECT_EQ(f.station.session.rxLine, "") << "nothing reaches the dispatcher";
}

TEST_F(ReceivePathTest, ALineReceivedWhileTypingIsShownWithoutItsLineFeed) {
  f.station.session.editColumn = 1;
  f.port.Arrive("hi\r\n");
  for (int i = 0; i < 4; ++i) EditorReceivePoll(f.station);
  EXPECT_EQ(f.screen.RowText(23), "hi") << "the CR ended the bottom line";
  EXPECT_EQ(f.screen.CursorRow(), 25);
  EXPECT_EQ(f.screen.CursorColumn(), 2);
}

}  // namespace
}  // namespace dorvale
