// End-to-end: two dorvale stations, each against its own pk232sim, the two
// simulators linked so that one station's connect reaches the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/station_run.h"

namespace dorvale::testing {
namespace {

// Waits up to 10 s until a file the simulator writes holds `text`; returns
// its contents, or "".
std::string WaitForFile(const TempDir& dir, const std::string& name, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    std::string contents = dir.Get(name);
    if (contents != "<missing>" && contents.find(text) != std::string::npos) return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// Enters Terminal Mode and wakes the TNC.
void ToTerminalMode(StationRun& run) {
  ASSERT_TRUE(run.EnterTerminalMode()) << "no Terminal Mode";
  run.Type("*\r");
  ASSERT_TRUE(run.WaitText("cmd:"));
}

TEST(LinkedStationsTest, AConnectFromOneStationReachesTheOtherAndLinesCross) {
  std::vector<std::string> data = DefaultDataLines("@LINK@:9600,N,8,1,CS60000,RB15360");
  StationRun a(data, "", {"--mycall", "AAA", "--peer-listen", "0", "--peer-port-file", "@DIR@/peer.port"});
  std::string port = WaitForFile(a.dir(), "peer.port", "\n");
  ASSERT_NE(std::atoi(port.c_str()), 0) << a.dir().Get("sim.err");
  StationRun b(data, "", {"--mycall", "BBB", "--peer", "127.0.0.1:" + port.substr(0, port.find('\n'))});
  ToTerminalMode(a);
  ToTerminalMode(b);
  ASSERT_NE(WaitForFile(b.dir(), "sim.err", "linked to the peer"), "") << b.dir().Get("sim.err");

  a.Type("CONNECT BBB\r");
  EXPECT_TRUE(a.WaitText("*** CONNECTED to BBB")) << a.dir().Get("sim.err");
  EXPECT_TRUE(b.WaitText("*** CONNECTED to AAA")) << b.dir().Get("sim.err");
  a.Type("hello from AAA\r");
  EXPECT_TRUE(b.WaitText("hello from AAA"));
  b.Type("hello from BBB\r");
  EXPECT_TRUE(a.WaitText("hello from BBB"));
  b.Type("\x03");
  b.Type("D\r");
  EXPECT_TRUE(a.WaitText("*** DISCONNECTED"));
  for (StationRun* run : {&a, &b}) run->LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
