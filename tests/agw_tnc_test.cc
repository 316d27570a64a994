// The PK-232 over an AGW server, frames in and bytes out: what the station
// types becomes the frames the server gets, and what the server sends
// becomes what the station reads. Frames are written "K FROM>TO data" (the
// radio port first when it is not the first).
#include "tnc/agw_tnc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agw_server_frames.h"

namespace dorvale::tnc {
namespace {

using std::chrono::milliseconds;

using testing::Describe;
using testing::QueueCount;
using testing::ServerFrame;

// A call in its NUL-padded field of 10.
std::string CallField(const std::string& call) { return call + std::string(10 - call.size(), '\0'); }

const std::string kConnected = std::string("*** CONNECTED With Station W1AW\r") + '\0';
const std::string kConnectedBy = std::string("*** CONNECTED To Station W1AW\r") + '\0';
const std::string kEnded = std::string("*** DISCONNECTED From Station W1AW\r") + '\0';
const std::string kRetryOut = std::string("*** DISCONNECTED RETRYOUT With W1AW\r") + '\0';

// A station's TNC with N0CALL as its call, on an AGW server.
class AgwTncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agw.Start();
    Station("*ECHO OFF\rMYCALL N0CALL\r");
    Sent();
    tnc.TakeOutput();
  }

  // The station sends `bytes` at `ms`.
  void Station(std::string_view bytes, long ms = 0) {
    tnc.Feed(bytes, milliseconds(ms));
    agw.Observe(tnc.TakeEvents(), milliseconds(ms));
  }
  // The server sends `frame` at `ms`.
  void Server(const AgwFrame& frame, long ms = 0) {
    agw.FromServer(EncodeAgwFrame(frame));
    agw.Observe(tnc.TakeEvents(), milliseconds(ms));
  }
  // Time passes to `ms`.
  void At(long ms) {
    tnc.Advance(milliseconds(ms));
    agw.Observe(tnc.TakeEvents(), milliseconds(ms));
    agw.Advance(milliseconds(ms));
  }
  // The frames sent since the last call, one described frame each.
  std::vector<std::string> Sent() {
    AgwDecoder d;
    d.Feed(agw.TakeToServer());
    std::vector<std::string> out;
    while (auto f = d.Next()) out.push_back(Describe(*f));
    return out;
  }
  // Makes a link to W1AW as the station's CONNECT asks.
  void Link() {
    Station("C W1AW\r");
    Server(ServerFrame('C', "W1AW", "N0CALL", kConnected));
    Sent();
    tnc.TakeOutput();
  }

  Pk232 tnc{TncSettings{.connectIsRequest = true}};
  AgwTnc agw{tnc};
};

using Frames = std::vector<std::string>;

// The frames the server may hold before the station's writes wait.
const std::uint32_t kMax = AgwTncSettings{}.maxWaiting;

TEST(AgwTncStartTest, ASessionBeginsWithMonitoringAndRegistersMycallOnly) {
  Pk232 tnc({.connectIsRequest = true});
  AgwTnc agw(tnc);
  agw.Start();
  tnc.Feed("*ECHO OFF\rMY\rMYCALL n0call\rMY N0CALL\rMY W1AW-2\r", Time(0));
  agw.Observe(tnc.TakeEvents(), Time(0));
  AgwDecoder d;
  d.Feed(agw.TakeToServer());
  Frames sent;
  while (auto f = d.Next()) sent.push_back(Describe(*f));
  // Showing the call registers nothing, and setting it again changes nothing.
  EXPECT_EQ(sent, (Frames{"m >", "X N0CALL>", "x N0CALL>", "X W1AW-2>"}));
}

struct StationCase {
  const char* name;
  bool linked;
  std::string input;
  Frames sent;
  const char* output;
};

class AgwTncStationTest : public AgwTncTest, public ::testing::WithParamInterface<StationCase> {};

TEST_P(AgwTncStationTest, WhatTheStationTypesIsFramesForTheServer) {
  const StationCase& c = GetParam();
  if (c.linked) Link();
  Station(c.input);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(tnc.TakeOutput(), c.output);
}

const std::string kLong(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, AgwTncStationTest,
    ::testing::Values(
        StationCase{"Connect", false, "CONNECT w1aw\r", {"C N0CALL>W1AW"}, ""},
        StationCase{"ConnectVia",
                    false,
                    "C W1AW VIA K1XX,K2XX\r",
                    {"v N0CALL>W1AW \x02" + CallField("K1XX") + CallField("K2XX")},
                    ""},
        StationCase{"ConverseLine", true, "hello\r", {"D N0CALL>W1AW hello\r"}, ""},
        StationCase{"LongLineCutAtPaclen",
                    true,
                    kLong + "\r",
                    {"D N0CALL>W1AW " + kLong.substr(0, 128), "D N0CALL>W1AW " + kLong.substr(128) + "\r"},
                    ""},
        StationCase{"HalfLineIsNotSent", true, "half", {}, ""},
        // The link ends once the server has sent its frames: asked first.
        StationCase{"Disconnect",
                    true,
                    "\x03\rD\r",
                    {"Y N0CALL>W1AW"},
                    "\r\ncmd:\r\ncmd:\r\n*** DISCONNECTED\r\ncmd:"},
        StationCase{"UnprotoWithNoLink", false, "CONV\rCQ de N0CALL\r", {"M N0CALL>CQ CQ de N0CALL\r"}, ""},
        StationCase{"UnprotoCall", false, "U BEACON\rK\rhi\r", {"M N0CALL>BEACON hi\r"}, "\r\ncmd:"},
        StationCase{"OtherCommandsStayInTheTnc",
                    false,
                    "ECHO OFF\rAWLEN 8\rPARITY 0\rRESTART\rXFLOW ON\r",
                    {},
                    "\r\ncmd:\r\ncmd:\r\ncmd:\r\nPK-232 simulator ready\r\ncmd:\r\ncmd:"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServerCase {
  const char* name;
  const char* before;  // what the station typed first: "C W1AW\r" asks for the link
  std::vector<AgwFrame> frames;
  const char* output;
  Frames sent;
  const char* linkAfter;
};

class AgwTncServerTest : public AgwTncTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(AgwTncServerTest, WhatTheServerSaysIsThePk232sReport) {
  const ServerCase& c = GetParam();
  Station(c.before);
  Sent();
  tnc.TakeOutput();
  for (const AgwFrame& f : c.frames) Server(f);
  EXPECT_EQ(tnc.TakeOutput(), c.output);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(agw.link(), c.linkAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgwTncServerTest,
    ::testing::Values(
        ServerCase{"OurConnectAnswered",
                   "C W1AW\r",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnected)},
                   "\r\n*** CONNECTED to W1AW\r\n",
                   {},
                   "W1AW"},
        ServerCase{"Called",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy)},
                   "\r\n*** CONNECTED to W1AW\r\n",
                   {},
                   "W1AW"},
        ServerCase{"RetryOut",
                   "C W1AW\r",
                   {ServerFrame('d', "W1AW", "N0CALL", kRetryOut)},
                   "\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:",
                   {},
                   ""},
        ServerCase{"Refused",
                   "C W1AW\r",
                   {ServerFrame('d', "W1AW", "N0CALL", kEnded)},
                   "\r\n*** W1AW busy\r\n*** DISCONNECTED\r\ncmd:",
                   {},
                   ""},
        ServerCase{
            "EndedByTheOtherStation",
            "",
            {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy), ServerFrame('d', "W1AW", "N0CALL", kEnded)},
            "\r\n*** CONNECTED to W1AW\r\n*** DISCONNECTED\r\ncmd:",
            {},
            ""},
        ServerCase{
            "LinkBroke",
            "",
            {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy), ServerFrame('d', "W1AW", "N0CALL", kRetryOut)},
            "\r\n*** CONNECTED to W1AW\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:",
            {},
            ""},
        ServerCase{"SecondCallerRefused",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy),
                    ServerFrame('C', "K1ABC", "N0CALL", "*** CONNECTED To Station K1ABC\r"),
                    ServerFrame('d', "K1ABC", "N0CALL", "*** DISCONNECTED From Station K1ABC\r")},
                   "\r\n*** CONNECTED to W1AW\r\n",
                   {"d N0CALL>K1ABC"},
                   "W1AW"},
        ServerCase{"ToldTwice",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy),
                    ServerFrame('C', "W1AW", "N0CALL", kConnectedBy)},
                   "\r\n*** CONNECTED to W1AW\r\n",
                   {},
                   "W1AW"},
        ServerCase{
            "AnotherCallOfOursEnding",
            "",
            {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy), ServerFrame('d', "W1AW", "N0CALL-2", kEnded),
             ServerFrame('D', "W1AW", "N0CALL-2", "not ours\r")},
            "\r\n*** CONNECTED to W1AW\r\n",
            {},
            "W1AW"},
        ServerCase{"LinkNobodyAskedFor",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnected)},
                   "",
                   {"d N0CALL>W1AW"},
                   ""},
        ServerCase{"Data",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy),
                    ServerFrame('D', "W1AW", "N0CALL", "one\rtwo\r\n"),
                    ServerFrame('D', "K1ABC", "N0CALL", "not ours\r")},
                   "\r\n*** CONNECTED to W1AW\r\none\r\ntwo\r\n",
                   {},
                   "W1AW"},
        ServerCase{
            "Beacon",
            "",
            {ServerFrame(
                'U', "W1AW", "BEACON",
                std::string(" 1:Fm W1AW To BEACON <UI pid=F0 Len=15 PF=0 >[15:45:11]\rMail for N0CALL\r") +
                    '\0')},
            "\r\nW1AW>BEACON:\r\nMail for N0CALL\r\n",
            {},
            ""},
        ServerCase{"BeaconThroughADigipeater",
                   "",
                   {ServerFrame('U', "W1AW", "ID",
                                " 1:Fm W1AW To ID Via WIDE1-1* <UI pid=F0 Len=2 >[15:45:11]\rhi\r")},
                   "\r\nW1AW>WIDE1-1*>ID:\r\nhi\r\n",
                   {},
                   ""},
        ServerCase{"OtherRadioPort",
                   "",
                   {ServerFrame('C', "W1AW", "N0CALL", kConnectedBy, 1),
                    ServerFrame('U', "W1AW", "BEACON", " 2:Fm W1AW To BEACON <UI>\rMail for N0CALL\r", 1)},
                   "",
                   {},
                   ""},
        ServerCase{"OtherKinds",
                   "",
                   {ServerFrame('T', "N0CALL", "W1AW", " 1:Fm N0CALL To W1AW <UA F=1 >\r"),
                    ServerFrame('S', "W1AW", "N0CALL", " 1:Fm W1AW To N0CALL <SABME P=1 >\r"),
                    ServerFrame('R', "", "", std::string(8, '\0'))},
                   "",
                   {},
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwTncTest, TheStationsDisconnectEndsTheLinkOnceItsDataIsSentAndTheServersReportIsOldNews) {
  Link();
  Station("last line\r", 0);
  Station("\x03\rD\r", 0);
  EXPECT_EQ(Sent(), (Frames{"D N0CALL>W1AW last line\r", "Y N0CALL>W1AW"}));
  EXPECT_NE(tnc.TakeOutput().find("*** DISCONNECTED"), std::string::npos) << "the station hears it at once";
  // Still on its way: no end yet, and what the other station sends is dropped.
  Server(QueueCount("N0CALL", "W1AW", 1), 10);
  Server(ServerFrame('D', "W1AW", "N0CALL", "too late\r"), 20);
  EXPECT_EQ(tnc.TakeOutput(), "");
  EXPECT_EQ(Sent(), Frames{});
  At(250);
  EXPECT_EQ(Sent(), Frames{"Y N0CALL>W1AW"});
  Server(QueueCount("N0CALL", "W1AW", 0), 260);
  EXPECT_EQ(Sent(), Frames{"d N0CALL>W1AW"});
  Server(ServerFrame('d', "W1AW", "N0CALL", kEnded));
  EXPECT_EQ(tnc.TakeOutput(), "");
  // The next caller is welcome again.
  Server(ServerFrame('C', "W1AW", "N0CALL", kConnectedBy));
  EXPECT_EQ(tnc.TakeOutput(), "\r\n*** CONNECTED to W1AW\r\n");
}

TEST_F(AgwTncTest, ALinkWhoseDataNeverGoesIsEndedAfterFiveMinutes) {
  Link();
  Station("\x03\rD\r", 0);
  Sent();
  Server(QueueCount("N0CALL", "W1AW", 4), 10);
  At(299999);
  EXPECT_EQ(Sent().back(), "Y N0CALL>W1AW");
  At(300000);
  EXPECT_EQ(Sent(), Frames{"d N0CALL>W1AW"});
}

TEST_F(AgwTncTest, TheOtherStationEndingFirstEndsTheWaitQuietly) {
  Link();
  Station("\x03\rD\r");
  Sent();
  tnc.TakeOutput();
  Server(ServerFrame('d', "W1AW", "N0CALL", kEnded));
  EXPECT_EQ(tnc.TakeOutput(), "") << "one report only";
  Server(QueueCount("N0CALL", "W1AW", 0));
  EXPECT_EQ(Sent(), Frames{}) << "nothing left to end";
  EXPECT_EQ(agw.link(), "");
}

TEST_F(AgwTncTest, AConnectGivenUpIsCalledOffAndItsLateAnswerRefused) {
  Station("C W1AW\r");
  Station("D\r");
  EXPECT_EQ(Sent(), (Frames{"C N0CALL>W1AW", "d N0CALL>W1AW"}));
  EXPECT_EQ(tnc.TakeOutput(), "\r\n*** DISCONNECTED\r\ncmd:");
  Server(ServerFrame('C', "W1AW", "N0CALL", kConnected));
  EXPECT_EQ(Sent(), Frames{"d N0CALL>W1AW"});
  EXPECT_EQ(tnc.TakeOutput(), "");
}

TEST_F(AgwTncTest, TransparentBytesArePackedIntoFullFramesAndTheRestGoesAfterAQuietMoment) {
  Link();
  Station("\x03\rT\r", 0);
  Sent();
  std::string bytes(300, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  Station(bytes.substr(0, 100), 10);
  EXPECT_EQ(Sent(), Frames{});
  Station(bytes.substr(100), 20);
  EXPECT_EQ(Sent(),
            (Frames{"D N0CALL>W1AW " + bytes.substr(0, 128), "D N0CALL>W1AW " + bytes.substr(128, 128)}));
  EXPECT_EQ(agw.NextDeadline(), milliseconds(120));
  At(119);
  EXPECT_EQ(Sent(), Frames{});
  At(120);
  EXPECT_EQ(Sent(), Frames{"D N0CALL>W1AW " + bytes.substr(256)});
  EXPECT_EQ(agw.NextDeadline(), kNever);
}

TEST_F(AgwTncTest, TheEscapeSendsWhatWasPackedBeforeTheCommandsThatFollow) {
  Link();
  Station("\x03\rT\r", 0);
  Station("*** DISCONNECTED\r", 10);
  Station("\x03\x03\x03", 2000);
  At(3000);
  Station("D\r", 3000);
  EXPECT_EQ(Sent(), (Frames{"D N0CALL>W1AW *** DISCONNECTED\r", "Y N0CALL>W1AW"}));
}

TEST_F(AgwTncTest, WritesWaitWhileTheServerHoldsTooManyFramesAndTheCountIsAskedAgain) {
  Link();
  for (std::uint32_t i = 0; i < kMax - 1; ++i) Station("line\r");
  EXPECT_TRUE(agw.StationMayWrite());
  EXPECT_EQ(Sent().size(), kMax - 1);
  // The frame that fills the queue asks at once.
  Station("line\r", 100);
  EXPECT_FALSE(agw.StationMayWrite());
  EXPECT_EQ(Sent(), (Frames{"D N0CALL>W1AW line\r", "Y N0CALL>W1AW"}));
  // The server has sent one meanwhile: room for one more.
  Server(QueueCount("N0CALL", "W1AW", kMax - 1), 110);
  EXPECT_EQ(agw.waiting(), kMax - 1);
  EXPECT_TRUE(agw.StationMayWrite());
  // Full again: asked 250 ms after the last time, not before.
  Station("line\r", 120);
  EXPECT_EQ(Sent(), Frames{"D N0CALL>W1AW line\r"});
  EXPECT_EQ(agw.NextDeadline(), milliseconds(350));
  At(349);
  EXPECT_EQ(Sent(), Frames{});
  At(350);
  EXPECT_EQ(Sent(), Frames{"Y N0CALL>W1AW"});
  Server(QueueCount("N0CALL", "W1AW", kMax), 360);
  EXPECT_FALSE(agw.StationMayWrite());
  EXPECT_EQ(Sent(), Frames{}) << "no asking in a loop";
  At(600);
  EXPECT_EQ(Sent(), Frames{"Y N0CALL>W1AW"});
  // A count for another link tells nothing.
  Server(QueueCount("N0CALL", "K1ABC", 0), 610);
  EXPECT_FALSE(agw.StationMayWrite());
  At(850);
  EXPECT_EQ(Sent(), Frames{"Y N0CALL>W1AW"});
  Server(QueueCount("N0CALL", "W1AW", 3), 860);
  EXPECT_TRUE(agw.StationMayWrite());
  EXPECT_EQ(agw.waiting(), 3u);
}

TEST_F(AgwTncTest, ACountThatNeverComesIsAskedForAgain) {
  Link();
  for (std::uint32_t i = 0; i < kMax; ++i) Station("line\r");
  EXPECT_EQ(Sent().back(), "Y N0CALL>W1AW");
  EXPECT_EQ(agw.NextDeadline(), milliseconds(5000));
  At(5000);
  EXPECT_EQ(Sent(), Frames{"Y N0CALL>W1AW"});
}

TEST_F(AgwTncTest, WithNoLinkThePortsQueueIsCounted) {
  Station("CONV\r");
  for (std::uint32_t i = 0; i < kMax; ++i) Station("cq\r");
  Frames sent = Sent();
  ASSERT_EQ(sent.size(), kMax + 1);
  EXPECT_EQ(sent.back(), "y >");
  Server(QueueCount("", "", 0));
  EXPECT_TRUE(agw.StationMayWrite());
}

TEST_F(AgwTncTest, ALinkThatEndsTakesItsQueueWithIt) {
  Link();
  for (std::uint32_t i = 0; i < kMax; ++i) Station("line\r");
  EXPECT_FALSE(agw.StationMayWrite());
  Server(ServerFrame('d', "W1AW", "N0CALL", kEnded));
  EXPECT_TRUE(agw.StationMayWrite());
}

TEST_F(AgwTncTest, GarbageFromTheServerFailsTheSession) {
  std::string header(36, '\0');
  header[4] = 'D';
  header[31] = 0x7f;  // a length no frame has
  agw.FromServer(header);
  EXPECT_TRUE(agw.failed());
  EXPECT_NE(agw.error().find("bytes of data"), std::string::npos);
}

TEST_F(AgwTncTest, ARefusedRegistrationIsReported) {
  Station("MY W1AW\r");
  Sent();
  tnc.TakeOutput();
  Server(ServerFrame('X', "W1AW", "", std::string(1, '\0')));
  EXPECT_EQ(tnc.TakeOutput(), "\r\n*** the AGW server refused MYCALL W1AW\r\n");
  // A connect from it asks again.
  Station("C K1ABC\r");
  EXPECT_EQ(Sent(), (Frames{"X W1AW>", "C W1AW>K1ABC"}));
}

}  // namespace
}  // namespace dorvale::tnc
