// pk232sim --agw as a bridge: a PK-232 program on its pty drives a real AGW
// server's radio (here a fake one on a loopback socket), through the same
// personality the station's agw: port has.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/agw_client.h"
#include "support/agw_server_frames.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "tnc/agw_tnc.h"

namespace pk232sim {
namespace {

using dorvale::testing::AgwPortText;
using dorvale::testing::CalledBy;
using dorvale::testing::Describe;
using dorvale::testing::EndedBy;
using dorvale::testing::FakeAgwServer;
using dorvale::testing::QueueCount;
using dorvale::testing::Receive;
using dorvale::testing::ReceiveFor;
using dorvale::testing::ServerFrame;
using dorvale::testing::TempDir;
using dorvale::tnc::AgwFrame;
using testing::ReadFile;
using testing::SimProcess;
using testing::StationPort;
using testing::WaitForPath;

using Frames = std::vector<std::string>;

TEST(Pk232SimBridgeTest, APk232ProgramOnThePtyDrivesTheAgwServersRadio) {
  TempDir dir;
  FakeAgwServer server;
  SimProcess sim({"--link", dir.Path("tnc"), "--agw", "127.0.0.1:" + std::to_string(server.port())},
                 dir.Path("err"));
  ASSERT_TRUE(server.Accept()) << ReadFile(dir.Path("err"));
  ASSERT_TRUE(WaitForPath(dir.Path("tnc"))) << ReadFile(dir.Path("err"));
  StationPort port(dir.Path("tnc"));
  std::string seen;
  port.Write("*");
  ASSERT_TRUE(port.ReadUntil(seen, "cmd:")) << seen;
  EXPECT_EQ(seen, "PK-232 simulator on the AGW server at 127.0.0.1:" + std::to_string(server.port()) +
                      ", radio port 1\r\ncmd:");
  port.Write("ECHO OFF\rMY N0CALL\r");
  EXPECT_EQ(Describe(Receive(server.client(), 2)), (Frames{"m >", "X N0CALL>"}));

  server.client().Send(CalledBy("W1AW", "N0CALL"));
  seen.clear();
  ASSERT_TRUE(port.ReadUntil(seen, "*** CONNECTED to W1AW\r\n")) << seen;
  server.client().Send(ServerFrame('D', "W1AW", "N0CALL", "hello\r"));
  ASSERT_TRUE(port.ReadUntil(seen, "hello\r\n")) << seen;
  port.Write("Ready to receive mail!\r");
  EXPECT_EQ(Describe(Receive(server.client(), 1)), Frames{"D N0CALL>W1AW Ready to receive mail!\r"});

  // The station's writes wait while the server holds as many frames as it
  // may (the greeting line above is one of them), then go on.
  const std::uint32_t kMax = dorvale::tnc::AgwTncSettings{}.maxWaiting;
  std::string lines;
  for (std::uint32_t i = 0; i < kMax + 4; ++i) lines += "line " + std::to_string(i) + "\r";
  port.Write(lines);
  std::vector<AgwFrame> frames = Receive(server.client(), kMax);
  ASSERT_EQ(frames.size(), kMax);
  EXPECT_EQ(Describe(frames[kMax - 2]), "D N0CALL>W1AW line " + std::to_string(kMax - 2) + "\r");
  EXPECT_EQ(Describe(frames[kMax - 1]), "Y N0CALL>W1AW");
  EXPECT_EQ(Describe(ReceiveFor(server.client(), 0.3)), Frames{}) << "nothing more while the queue is full";
  server.client().Send(QueueCount("N0CALL", "W1AW", 0));
  EXPECT_EQ(Describe(Receive(server.client(), 5)).back(),
            "D N0CALL>W1AW line " + std::to_string(kMax + 3) + "\r");

  server.client().Send(EndedBy("W1AW", "N0CALL"));
  ASSERT_TRUE(port.ReadUntil(seen, "*** DISCONNECTED\r\ncmd:")) << seen;

  // The radio gone, the TNC can only hang up.
  server.Drop();
  EXPECT_EQ(sim.Wait(10), 1);
  EXPECT_NE(ReadFile(dir.Path("err")).find("closed the connection"), std::string::npos)
      << ReadFile(dir.Path("err"));
}

TEST(Pk232SimBridgeTest, NoServerEndsTheSimulatorWithTheReason) {
  TempDir dir;
  dorvale::testing::RefusingPort refusing;
  int port = refusing.port();
  SimProcess sim({"--link", dir.Path("tnc"), "--agw", "127.0.0.1:" + std::to_string(port)}, dir.Path("err"));
  EXPECT_EQ(sim.Wait(15), 1);
  EXPECT_NE(
      ReadFile(dir.Path("err")).find("cannot reach the AGW server at 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << ReadFile(dir.Path("err"));
}

}  // namespace
}  // namespace pk232sim
