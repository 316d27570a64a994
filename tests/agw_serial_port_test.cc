// The agw: port against a fake AGW server on a loopback socket: the frames
// the server gets for what the station writes, and the bytes the station
// reads for the frames the server sends, through the program's own clock.
#include "link/agw_serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/system_clock.h"
#include "support/agw_client.h"
#include "support/agw_server_frames.h"
#include "support/error_of.h"
#include "support/open_fds.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::AgwPortText;
using testing::CalledBy;
using testing::Describe;
using testing::EndedBy;
using testing::FakeAgwServer;
using testing::QueueCount;
using testing::Receive;
using testing::ReceiveFor;
using testing::SendRaw;
using testing::ServerFrame;
using tnc::AgwFrame;

long long MsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

using Frames = std::vector<std::string>;

class AgwSerialPortTest : public ::testing::Test {
 protected:
  // Reads from the port as the program does until `text` has come (or 5 s).
  std::string ReceiveUntil(SerialPort& port, const std::string& text) {
    std::string got;
    auto start = steady_clock::now();
    while (got.find(text) == std::string::npos && MsSince(start) < 5000) {
      std::size_t waiting = port.Waiting();
      for (std::size_t i = 0; i < waiting; ++i) got.push_back(port.ReadChar());
      if (waiting == 0) clock_.SleepUntil(clock_.Now() + milliseconds(100), {&port});
    }
    return got;
  }
  // Sleeps through the clock, the port taking in what arrives.
  void Sleep(int ms) { clock_.SleepUntil(clock_.Now() + milliseconds(ms), {}); }

  // Opens `port` on `server` and brings its TNC up as the station's
  // initialisation does, with N0CALL for its call.
  void Initialise(AgwSerialPort& port, FakeAgwServer& server, const std::string& rest = "") {
    port.Open(AgwPortText(server.port(), rest));
    ASSERT_TRUE(server.Accept());
    port.Write("*");
    ReceiveUntil(port, "cmd:");
    port.Write("ECHO OFF\rMY N0CALL\r");
    ReceiveUntil(port, "cmd:\r\ncmd:");
    ASSERT_EQ(Describe(Receive(server.client(), 2)), (Frames{"m >", "X N0CALL>"}));
  }

  // Initialises the port, then W1AW connects to it.
  void Linked(AgwSerialPort& port, FakeAgwServer& server, const std::string& rest = "") {
    Initialise(port, server, rest);
    server.client().Send(CalledBy("W1AW", "N0CALL"));
    ReceiveUntil(port, "W1AW\r\n");
  }

  SystemClock clock_;
};

TEST_F(AgwSerialPortTest, TheStationFindsAPk232AndTheServerGetsItsFrames) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  port.Open(AgwPortText(server.port()));
  ASSERT_TRUE(server.Accept());
  port.Write("*");
  EXPECT_EQ(ReceiveUntil(port, "cmd:"),
            "dorvale AGW TNC at 127.0.0.1:" + std::to_string(server.port()) + ", radio port 1\r\ncmd:");
  port.Write("ECHO OFF\rMY N0CALL\r");
  ReceiveUntil(port, "cmd:\r\ncmd:");
  EXPECT_EQ(Describe(Receive(server.client(), 2)), (Frames{"m >", "X N0CALL>"}));

  // A caller, a line each way, the caller's disconnect.
  server.client().Send(CalledBy("W1AW", "N0CALL"));
  EXPECT_EQ(ReceiveUntil(port, "W1AW\r\n"), "\r\n*** CONNECTED to W1AW\r\n");
  server.client().Send(ServerFrame('D', "W1AW", "N0CALL", "hello\r"));
  EXPECT_EQ(ReceiveUntil(port, "\n"), "hello\r\n");
  port.WriteLine("Ready to receive mail!");
  EXPECT_EQ(Describe(Receive(server.client(), 1)), Frames{"D N0CALL>W1AW Ready to receive mail!\r"});
  server.client().Send(EndedBy("W1AW", "N0CALL"));
  EXPECT_EQ(ReceiveUntil(port, "cmd:"), "*** DISCONNECTED\r\ncmd:");
}

TEST_F(AgwSerialPortTest, AReopenKeepsTheConnectionAndTheTncWithItsLink) {
  FakeAgwServer server;
  AgwSerialPort port(clock_, LookUpHost);
  Linked(port, server, ":9600,N,8,1,CS0,RB64");
  std::string long_(200, 'x');
  server.client().Send(ServerFrame('D', "W1AW", "N0CALL", long_ + "\r"));
  Sleep(50);  // more than the buffer of 64 bytes holds
  port.Close();
  EXPECT_TRUE(port.KeepsConnection());
  server.client().Send(ServerFrame('D', "W1AW", "N0CALL", "while closed\r"));
  Sleep(50);

  port.Open(AgwPortText(server.port(), ":9600,N,8,1,CS0,RB64"));
  EXPECT_FALSE(server.Accept(0.1)) << "a second connection was made";
  EXPECT_EQ(ReceiveUntil(port, "closed\r\n"), long_ + "\r\nwhile closed\r\n");
  // Still linked, still in converse mode.
  port.WriteLine("still here");
  EXPECT_EQ(Describe(Receive(server.client(), 1)), Frames{"D N0CALL>W1AW still here\r"});
  EXPECT_EQ(Describe(ReceiveFor(server.client(), 0.1)), Frames{}) << "no new session began";
}

TEST_F(AgwSerialPortTest, AnotherRadioPortIsAnotherTnc) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Initialise(port, server);
  port.Close();
  port.Open(AgwPortText(server.port(), ":2"));
  ASSERT_TRUE(server.Accept()) << "the radio port's TNC has a connection of its own";
  port.Write("*ECHO OFF\rMY N0CALL\rC W1AW\r");
  ReceiveUntil(port, "cmd:\r\ncmd:");
  EXPECT_EQ(Describe(Receive(server.client(), 3)), (Frames{"m >", "X N0CALL>", "1:C N0CALL>W1AW"}));
}

TEST_F(AgwSerialPortTest, TransparentDataAndTheEscapeGoOutWhileTheProgramSleeps) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Linked(port, server);
  port.Write("\x03\rT\r");
  port.Write("partial frame");
  // Nothing else is written: the port's own timer sends the frame.
  Sleep(400);
  EXPECT_EQ(Describe(ReceiveFor(server.client(), 0.0)), Frames{"D N0CALL>W1AW partial frame"});
  Sleep(1100);
  port.Write("\x03");
  port.Write("\x03");
  port.Write("\x03");
  Sleep(1200);
  EXPECT_NE(ReceiveUntil(port, "cmd:").find("cmd:"), std::string::npos) << "the escape came to an end";
  EXPECT_EQ(Describe(ReceiveFor(server.client(), 0.0)), Frames{}) << "the escape is not data";
}

TEST_F(AgwSerialPortTest, WritesWaitForTheServersQueueAndAStuckQueueIs24) {
  const std::uint32_t kMax = tnc::AgwTncSettings{}.maxWaiting;
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Linked(port, server, ":9600,N,8,1,CS1500");
  std::string text;
  for (std::uint32_t i = 0; i < kMax + 4; ++i) text += "line " + std::to_string(i) + "\r";
  auto start = steady_clock::now();
  std::string detail = testing::DetailOf(kDeviceTimeout, [&] { port.Write(text); });
  long long took = MsSince(start);
  EXPECT_EQ(detail, "agw: the TNC took nothing for 1500 ms");
  EXPECT_GE(took, 1490);
  EXPECT_LT(took, 5000);
  // As many lines as the server may hold went, then the count was asked
  // for (and is not asked again while the answer may still come).
  std::vector<AgwFrame> frames = ReceiveFor(server.client(), 0.1);
  ASSERT_EQ(frames.size(), kMax + 1);
  EXPECT_EQ(Describe(frames[kMax - 1]), "D N0CALL>W1AW line " + std::to_string(kMax - 1) + "\r");
  EXPECT_EQ(Describe(frames[kMax]), "Y N0CALL>W1AW");

  // Once the server has sent them, the rest goes.
  server.client().Send(QueueCount("N0CALL", "W1AW", 0));
  port.Write("more\rand more\r");
  EXPECT_EQ(Describe(Receive(server.client(), 2)),
            (Frames{"D N0CALL>W1AW more\r", "D N0CALL>W1AW and more\r"}));
}

TEST_F(AgwSerialPortTest, AFloodFromTheServerComesWholeThroughASmallBuffer) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Linked(port, server, ":9600,N,8,1,CS0,RB64");
  std::string sent;
  for (int i = 0; i < 4000; ++i) {
    std::string line = "flood line " + std::to_string(i) + "\r";
    server.client().Send(ServerFrame('D', "W1AW", "N0CALL", line));
    sent += line.substr(0, line.size() - 1) + "\r\n";
  }
  EXPECT_EQ(ReceiveUntil(port, "flood line 3999\r\n"), sent);
}

TEST_F(AgwSerialPortTest, TheServerGoingAwayHandsOutTheLastLinesThenIs57) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Linked(port, server);
  server.client().Send(ServerFrame('D', "W1AW", "N0CALL", "last line\r"));
  server.Drop();
  Sleep(50);
  Sleep(50);
  EXPECT_TRUE(port.Ready()) << "a waiting loop must wake up";
  EXPECT_EQ(ReceiveUntil(port, "\n"), "last line\r\n");
  EXPECT_EQ(testing::DetailOf(kDeviceIoError, [&] { port.Waiting(); }),
            "agw: the AGW server closed the connection");
  EXPECT_EQ(testing::DetailOf(kDeviceIoError, [&] { port.Write("x"); }),
            "agw: the AGW server closed the connection");
  port.Close();
  EXPECT_FALSE(port.KeepsConnection());
}

TEST_F(AgwSerialPortTest, GarbageFromTheServerIs57) {
  FakeAgwServer server;
  AgwSerialPort port(clock_);
  Initialise(port, server);
  std::string header(36, '\0');
  header[4] = 'D';
  header[31] = 0x10;
  SendRaw(server.client(), header);
  Sleep(50);
  std::string detail = testing::DetailOf(kDeviceIoError, [&] { port.Waiting(); });
  EXPECT_NE(detail.find("agw: the AGW server sent garbage: "), std::string::npos) << detail;
}

TEST_F(AgwSerialPortTest, NoServerIs68WithTheReasonAndLeaksNothing) {
  testing::RefusingPort refusing;
  int port = refusing.port();
  AgwSerialPort agw(clock_);
  auto before = testing::OpenDescriptors();
  std::string detail =
      testing::DetailOf(kDeviceUnavailable, [&] { agw.Open("agw:127.0.0.1:" + std::to_string(port)); });
  EXPECT_EQ(detail, "connection refused (127.0.0.1:" + std::to_string(port) + ")");
  EXPECT_FALSE(agw.IsOpen());
  EXPECT_EQ(testing::OpenDescriptors(), before);
}

}  // namespace
}  // namespace dorvale
